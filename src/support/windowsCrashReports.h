#pragma once
// What the system recorded about crashes and hangs of Premiere Pro, Media Encoder and the
// product, for the support archive: the newest Windows Error Reporting report files and the
// Application event log's crash (1000) and hang (1002) events of the last 30 days. On Linux
// the report folders keep their Windows layout under $HOME (and $ProgramData when it is an
// absolute path); the event log is a platform interface that Linux does not provide.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/QvResult.h"
#include "core/qvUtf8String.h"
#include "platform/appEventLog.h"

// The 10 newest reports of the applications (executable names without ".exe"): report folder
// name -> path of its "Report.wer". Links are never followed. Never fails.
std::map<qvUtf8String, qvUtf8String> findWindowsErrorReports(const std::vector<qvUtf8String>& applicationNames);

// Writes the applications' crash and hang events (at most 50, newest first) into outputPath;
// an error and no file when the log cannot be queried.
QvResult exportAppCrashAndHangEvents(const std::vector<qvUtf8String>& applicationNames, const qvUtf8String& outputPath);

// The event as XML; empty when it cannot be rendered.
std::u16string renderEventXml(platform::EventLogHandle event);
// The event's message through the provider's publisher; empty without one or on failure.
std::u16string formatEventMessage(platform::EventLogHandle publisher, platform::EventLogHandle event);

// The value of attribute='...' after the first elementStart ("<Provider"); empty when missing.
// Values in double quotes are not read.
std::string getXmlAttribute(std::string_view xml, std::string_view elementStart, std::string_view attribute);
// The text between <element ...> and </element>; empty when missing.
std::string getXmlElementText(std::string_view xml, std::string_view element);
