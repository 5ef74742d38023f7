#pragma once
// Replacing one text by another in every line of a project XML (such as an old media folder by a
// new one), without reading the project model. Lines are split at line feeds; a carriage return
// before one stays in its line, and every written line ends with a line feed.

#include <string>
#include <string_view>

#include "core/QvResult.h"
#include "core/qvUtf8String.h"

// Whether putting `replacement` where `search` stands keeps the XML well-formed: refused are a
// control character other than tab, and a "<" when `search` holds none. The error says why.
QvResult checkReplacementText(std::string_view search, std::string_view replacement);

// The replacement as written into the XML: a "&" that starts no entity of the XML (amp, lt, gt,
// quot, apos) nor a character reference becomes "&amp;". Applying it twice changes nothing more.
std::string escapeBareAmpersands(std::string_view text);

// Copies xmlInPath to xmlOutPath (replaced) line by line, each occurrence of `search` replaced.
// With checkReversedSep, a search text holding "/" is also replaced with its "/" turned into "\"
// (in the replacement too), then one holding "\" with its "\" turned into "/". An empty search
// text changes nothing. Errors: a refused replacement (checkReplacementText, before any file is
// opened), "Impossible to open in XML Stream", "Impossible to open out XML Stream", "Impossible to
// read in XML Stream", "Impossible to write Output XML Stream".
QvResult replaceStringByAnother(const qvUtf8String& xmlInPath, const qvUtf8String& xmlOutPath,
                                const qvUtf8String& search, const qvUtf8String& replacement, bool checkReversedSep);
