#pragma once
// For tests: builders and a reader of JSON values that the program itself never needs, made
// with JsonDocument's own builders and its pool.

#include <cstdint>
#include <string>
#include <vector>

#include "core/JsonDocument.h"

// Appends one member named key holding the numbers as an array.
template <class Number>
void addNumberArray(JsonDocument& document, JsonValue& object, const std::string& key,
                    const std::vector<Number>& values) {
    JsonValue array(rapidjson::kArrayType);
    for (Number value : values)
        array.PushBack(value, document.getAllocator());
    document.addValue(object, key, array);
}

// Appends the numbers as one nested array to array (a null value becomes an array).
inline void pushNumberArray(JsonDocument& document, JsonValue& array, const std::vector<int64_t>& values) {
    JsonValue nested(rapidjson::kArrayType);
    for (int64_t value : values)
        nested.PushBack(value, document.getAllocator());
    document.pushValue(array, nested);
}

// The element as an int: ErrorJsonSyntax, out untouched, for anything else.
inline JsonError getIntAt(JsonArrayPosition position, int& out) {
    if (!position->IsInt()) return JsonError::ErrorJsonSyntax;
    out = position->GetInt();
    return JsonError::NoError;
}
