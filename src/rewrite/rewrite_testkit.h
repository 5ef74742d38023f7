#pragma once
// Test kit for the rewrite: the log lines of the real logger, standard output kept quiet, and a
// run of the two-pass rewrite on one project text.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/AppVersion.h"
#include "core/HostId.h"
#include "core/qvLogging.h"
#include "core/qvLogging_testkit.h"
#include "platform/scratch_testkit.h"
#include "rewrite/prprojXML_ReplaceMediaAndFix.h"

// The real logger at TRACE in a temporary application-data folder.
class RewriteLog {
public:
    RewriteLog() {
        initLogging(qvLogLevels::TRACE, "Wrenfold_rewrite.log", HostId(HostId::Desktop), AppVersion(3, 2, 5), nullptr);
        m_skip = readLines(path()).size();
    }
    std::string path() const { return m_env.logFolder() + "/Wrenfold_rewrite.log"; }

    // The lines written since the last call that hold text.
    std::vector<std::string> take(const std::string& text) {
        std::vector<std::string> lines = readLines(path());
        std::vector<std::string> found;
        for (size_t i = m_skip; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos) found.push_back(lines[i]);
        m_skip = lines.size();
        return found;
    }

private:
    TempAppDataEnv m_env;
    size_t m_skip = 0;
};

// Keeps the driver's progress lines off the test output while it lives.
class QuietOutput {
public:
    QuietOutput() : m_old(std::cout.rdbuf(m_text.rdbuf())) {}
    ~QuietOutput() { std::cout.rdbuf(m_old); }
    QuietOutput(const QuietOutput&) = delete;
    QuietOutput& operator=(const QuietOutput&) = delete;

private:
    std::ostringstream m_text;
    std::streambuf* m_old;
};

// The actions JSON of one group "g" holding the given actions (objects, comma-separated).
inline std::string oneGroup(const std::string& actionList) { return R"({"g": [)" + actionList + "]}"; }

// Reads actionsJson into actions (replacing what they held) and rewrites xml in scratch by them,
// quietly; the corrected XML. A failed read or rewrite fails the test; exceptions go through.
inline std::string runRewrite(ScratchFolder& scratch, ReplaceAndFixActions& actions, const std::string& actionsJson,
                              const std::string& xml) {
    actions = ReplaceAndFixActions();
    EXPECT_FALSE(readJSONReplaceAndFixActions(scratch.write("a.json", actionsJson), actions).error);
    QuietOutput quiet;
    const std::string out = scratch.path("out.xml");
    const QvResult result = replaceMediaAndFixPrProjXML(scratch.write("in.xml", xml), out, actions);
    EXPECT_FALSE(result.error) << result.messageText();
    return readWholeFile(out);
}

// The success of each action of list `type` of group "g", in order.
inline std::vector<bool> successesOf(const ReplaceAndFixActions& actions, int type) {
    std::vector<bool> list;
    for (const auto& action : *(*actions.keyToActionLists.find("g"))->at(static_cast<size_t>(type)))
        list.push_back(action->success);
    return list;
}
