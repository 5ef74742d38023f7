/*
 * Defines the constant tables declared in the vocabulary header: still-image extensions,
 * blend-mode names by stored number, and the XML entities with their characters.
 */
#include "prproj/prprojXML_Vocabulary.h"

// Entries are lower case and carry no dot, so a name compared exactly must be lowered first; "JPG"
// matches nothing.
const std::vector<std::string> stillImageExtensions = {
    "psd", "prtl", "gif", "bmp", "rle", "cr2", "dng", "nef", "orf", "jpg", "jpeg", "png", "tif", "tiff", "dpx", "ari",
};

// 2, 8, 14, 22 and 27 are unused by the host application; the numbers are not closed up.
const std::map<int, std::string> blendModeNames = {
    {0, "Normal"},
    {1, "Dissolve"},
    {3, "Darken"},
    {4, "Multiply"},
    {5, "Color Burn"},
    {6, "Linear Burn"},
    {7, "Darker Color"},
    {9, "Lighten"},
    {10, "Screen"},
    {11, "Color Dodge"},
    {12, "Linear Dodge (Add)"},
    {13, "Lighter Color"},
    {15, "Overlay"},
    {16, "Soft Light"},
    {17, "Hard Light"},
    {18, "Vivid Light"},
    {19, "Linear Light"},
    {20, "Pin Light"},
    {21, "Hard Mix"},
    {23, "Difference"},
    {24, "Exclusion"},
    {25, "Substract"},
    {26, "Divide"},
    {28, "Hue"},
    {29, "Saturation"},
    {30, "Color"},
    {31, "Luminosity"},
};

// Only three entities: "&quot;" and "&apos;" have no entry here.
const std::map<std::string, std::string> xmlEntities = {
    {"&amp;", "&"},
    {"&lt;", "<"},
    {"&gt;", ">"},
};
