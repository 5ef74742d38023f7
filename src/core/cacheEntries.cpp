/*
 * Builds the cache entries' file names from fixed prefixes and suffixes, and maps a cache-folder
 * name back to the role that refusals report, so both directions share one set of constants.
 */
#include "core/cacheEntries.h"

namespace {

constexpr std::string_view kExtractedSuffix = "_xmlExtractedFile";
constexpr std::string_view kCorrectedSuffix = "_xmlCorrected";
constexpr std::string_view kAnalysisPrefix = "prprojXMLTemp_";
constexpr std::string_view kAnalysisSuffix = ".xml";

// The role of an entry's own name, without its lock suffix.
std::string entryRole(std::string_view name) {
    // For example, "replaceStringByAnother_xmlCorrected" leaves "_xmlCorrected" and gives
    // "Corrected XML of -replaceStringByAnother"; a name with anything after the suffix matches
    // neither.
    for (const std::string_view command : {kReplaceMediaCacheName, kReplaceStringCacheName}) {
        if (!name.starts_with(command)) continue;
        const std::string_view rest = name.substr(command.size());
        if (rest == kExtractedSuffix) return "Temp XML of -" + std::string(command);
        if (rest == kCorrectedSuffix) return "Corrected XML of -" + std::string(command);
    }
    // Any command identifier, the empty one included.
    if (name.size() >= kAnalysisPrefix.size() + kAnalysisSuffix.size() && name.starts_with(kAnalysisPrefix) &&
        name.ends_with(kAnalysisSuffix))
        return "Temp XML of -getProjectInfos";
    return {};
}

}  // namespace

std::string extractedXmlName(std::string_view cacheName) { return std::string(cacheName) += kExtractedSuffix; }

std::string correctedXmlName(std::string_view cacheName) { return std::string(cacheName) += kCorrectedSuffix; }

std::string analysisXmlName(std::string_view commandID) {
    return (std::string(kAnalysisPrefix) += commandID) += kAnalysisSuffix;
}

std::string cacheEntryRole(std::string_view name) {
    if (name.ends_with(kCacheLockSuffix)) {
        // "prprojXMLTemp_.xml.lock" becomes "Temp XML lock of -getProjectInfos"; the lock of a
        // name that is not an entry stays "".
        std::string role = entryRole(name.substr(0, name.size() - kCacheLockSuffix.size()));
        // "Corrected XML of -x" becomes "Corrected XML lock of -x".
        if (!role.empty()) role.insert(role.find(" of -"), " lock");
        return role;
    }
    return entryRole(name);
}
