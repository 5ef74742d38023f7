// Constant tables of project vocabulary shared by the readers, the analysis and the rewrite.
// Built during static initialisation and only read afterwards.
#pragma once

#include <map>
#include <string>
#include <vector>

// Lower-case extensions (without the dot) that count as still images, compared exactly.
extern const std::vector<std::string> stillImageExtensions;

// Blend-mode number as a track item stores it -> display name. The numbering has gaps.
extern const std::map<int, std::string> blendModeNames;

// Entity text -> character. Walked in key order: "&amp;", "&gt;", "&lt;".
extern const std::map<std::string, std::string> xmlEntities;
