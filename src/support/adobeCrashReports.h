#pragma once
// Adobe's crash reports for the support archive. Premiere Pro and Media Encoder keep them in a
// crash database ("SentryIO-db") per application and version under the user's temporary folder
// ($HOME/AppData/Local/Temp; the shared system temporary folder is never searched). The archive
// gets, for the last 30 days, each version's "last_crash" and, for the 10 newest usable reports,
// the report's event without the user's identity and a summary of its minidump; never the raw
// ".envelope" or ".dmp" file. No link is followed and only regular files are read.

#include <string>
#include <string_view>

#include "support/archiveContent.h"

// Writes the texts below extrasFolder (an existing empty folder) and names them in content
// under "Adobe_CrashReports/<application folder> <version folder>". Reports nothing but a
// warning per damaged report file.
void collectAdobeCrashReports(SupportArchiveContent& content, const qvUtf8String& extrasFolder);

// Walks the items of a Sentry envelope: the last "event" item gives event (cleaned), the last
// "event.minidump" attachment gives minidumpSummary. True when event is not empty.
// minidumpDamaged, when given, tells whether that minidump was cut short or damaged.
bool readSentryEnvelope(std::string_view envelope, std::string& event, std::string& minidumpSummary,
                        bool* minidumpDamaged = nullptr);

// The event's JSON without "user" and "tags.personGUID", printed with 4-space indentation;
// empty when the payload is not a JSON object.
std::string cleanSentryEvent(std::string_view payload);
