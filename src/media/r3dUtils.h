#pragma once
// RED clips (".r3d", ".nev") described through the RED SDK for "-show_metadata".

#include <string>

#include "core/JsonDocument.h"
#include "core/QvResult.h"

// Adds "Result", "metadata" and "Streams" for the clip at path to clipObject (its values live in
// document). On failure nothing is added: "Error while loading Clip. Status : <status>". The RED
// library must be loaded.
QvResult getR3DInfos(const std::string& path, JsonDocument& document, JsonValue& clipObject);

// True for an optional "-" and at least one ASCII digit, nothing else, whose value fits 32 bits
// (written into value). A number outside that range counts as any other text.
bool parseR3DIntegerText(const std::string& text, int& value);
