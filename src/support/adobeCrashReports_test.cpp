/*
 * Tests the crash-report collector and its two parsing helpers. cleanSentryEvent is checked
 * against fixed payloads, and readSentryEnvelope against envelopes built by hand from items.
 * collectAdobeCrashReports is checked against a fake home folder holding several crash databases.
 * Each envelope item is a one-line JSON header with "type" and "length", then the payload and a
 * line feed, so a case can drop or bend the length on its own. The fixture creates the extras
 * folder before each test and dates every report from one clock reading taken at construction.
 */
#include "support/adobeCrashReports.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>

#include "core/qvLogging_testkit.h"
#include "support/minidumpSummary.h"
#include "support/minidumpWriter_testkit.h"
#include "support/supportTree_testkit.h"

using namespace supportTest;

namespace {

// Holds a "user" member, a "personGUID" tag between two other tags and a trailing member "z", so
// one payload exercises every removal and the reordering it causes.
const std::string kEventJson =
    R"({"event_id":"e1","user":{"id":"u"},"level":"fatal","tags":{"a":"1","personGUID":"p","b":"2"},"z":3})";
// Expected print of kEventJson: "z" follows "event_id" because the last member takes the place of
// the removed "user", and "tags" keeps only "a" and "b".
const std::string kCleanEvent =
    "{\n    \"event_id\": \"e1\",\n    \"z\": 3,\n    \"level\": \"fatal\",\n    \"tags\": {\n        \"a\": \"1\",\n"
    "        \"b\": \"2\"\n    }\n}";

// One envelope item: the header line, then the payload, then a closing line feed.
std::string item(const std::string& header, const std::string& payload) { return header + "\n" + payload + "\n"; }

// extra is spliced in before the closing brace, so it must begin with a comma, as in
// ",\"attachment_type\":\"event.minidump\"".
std::string lengthHeader(const char* type, std::size_t length, const char* extra = "") {
    return std::string("{\"type\":\"") + type + "\",\"length\":" + std::to_string(length) + extra + "}";
}

// The length is the JSON's exact byte count, so the reader takes the payload and nothing past it.
std::string eventItem(const std::string& json) { return item(lengthHeader("event", json.size()), json); }

// Only this attachment type is summarized; the "event.log" attachment in the later case is passed
// over.
std::string minidumpItem(const std::string& dump) {
    return item(lengthHeader("attachment", dump.size(), ",\"attachment_type\":\"event.minidump\""), dump);
}

// The envelope's own first line; with nothing after it the reader returns false.
const std::string kEnvelopeHeader = "{\"event_id\":\"e1\"}\n";

}  // namespace

TEST(cleanSentryEvent, removesTheUserIdentityAndPrintsWithFourSpaces) {
    struct Case {
        const char* what;
        std::string payload;
        std::string expected;
    };
    // The last case nests 600 arrays, which the cleaner must refuse with an empty result rather
    // than print.
    const Case cases[] = {
        {"user and personGUID go, the last member takes their place", kEventJson, kCleanEvent},
        {"tags as an array stay", R"({"tags":["personGUID"],"a":1})",
         "{\n    \"tags\": [\n        \"personGUID\"\n    ],\n    \"a\": 1\n}"},
        {"no user: only printed again", R"({"b":[1,2.5],"a":null})",
         "{\n    \"b\": [\n        1,\n        2.5\n    ],\n    \"a\": null\n}"},
        {"every repeated user goes", R"({"user":1,"x":2,"user":{"email":"m"}})", "{\n    \"x\": 2\n}"},
        {"not JSON", "{\"a\":", ""},
        {"not an object", "[1]", ""},
        {"nesting past the limit", std::string(600, '[') + std::string(600, ']'), ""},
    };
    // The case's description is streamed into each failure message, so a failing row names itself.
    for (const Case& c : cases)
        EXPECT_EQ(cleanSentryEvent(c.payload), c.expected) << c.what;
}

TEST(readSentryEnvelope, takesTheLastEventAndMinidumpOfTheItems) {
    // The expected summary comes from the same summarizer the reader uses, so this test follows
    // the summary format rather than fixing it.
    const std::string dump = minidumpTest::CrashDump{}.build();
    const std::string summary = summarizeMinidump(dump);
    const std::string otherEvent = R"({"other":true})";
    struct Case {
        const char* what;
        std::string envelope;
        bool result;
        std::string event;
        std::string summary;
    };
    // Length rules traced below: a header length of N.9 reads N bytes; -4 and a missing length
    // both read to the line feed. A length of 1<<20 over a 5-byte payload ends the walk but keeps
    // the event read before it. A length of 1e300 or a header that is not JSON ends it with
    // nothing read.
    const Case cases[] = {
        {"event and minidump", kEnvelopeHeader + eventItem(kEventJson) + minidumpItem(dump), true, kCleanEvent,
         summary},
        {"no length: the payload ends at its line feed",
         kEnvelopeHeader + item(R"({"type":"event"})", kEventJson) + minidumpItem(dump), true, kCleanEvent, summary},
        {"a fractional length counts its whole part",
         kEnvelopeHeader + item(R"({"type":"event","length":)" + std::to_string(kEventJson.size()) + ".9}", kEventJson),
         true, kCleanEvent, ""},
        {"a negative length reads to the line feed",
         kEnvelopeHeader + item(R"({"type":"event","length":-4})", kEventJson), true, kCleanEvent, ""},
        {"minidump without event", kEnvelopeHeader + minidumpItem(dump), false, "", summary},
        {"two events: the last wins", kEnvelopeHeader + eventItem(kEventJson) + eventItem(otherEvent), true,
         "{\n    \"other\": true\n}", ""},
        {"a length past the end stops; earlier items count",
         kEnvelopeHeader + eventItem(kEventJson) + item(lengthHeader("attachment", 1u << 20), "short"), true,
         kCleanEvent, ""},
        {"a huge length stops", kEnvelopeHeader + item(R"({"type":"event","length":1e300})", kEventJson), false, "",
         ""},
        {"an item header that is not JSON stops", kEnvelopeHeader + "garbage\n" + eventItem(kEventJson), false, "", ""},
        {"other attachments and types are passed over",
         kEnvelopeHeader + item(lengthHeader("attachment", 4, ",\"attachment_type\":\"event.log\""), "MDMP") +
             item(R"({"type":true,"length":2})", "{}") + eventItem(kEventJson),
         true, kCleanEvent, ""},
        {"no line feed at all", "{}", false, "", ""},
        {"header line only", kEnvelopeHeader, false, "", ""},
    };
    for (const Case& c : cases) {
        std::string event;
        std::string minidump;
        EXPECT_EQ(readSentryEnvelope(c.envelope, event, minidump), c.result) << c.what;
        // The event is compared only on success, but the summary is compared every time: a
        // minidump without an event still yields its summary while the call returns false.
        if (c.result) {
            EXPECT_EQ(event, c.event) << c.what;
        }
        EXPECT_EQ(minidump, c.summary) << c.what;
    }
}

// Every prefix of a valid envelope, from empty to whole, must be read without a minidump being
// reported as damaged.
TEST(readSentryEnvelope, survivesEveryCutOfAnEnvelope) {
    const std::string envelope =
        kEnvelopeHeader + eventItem(kEventJson) + minidumpItem(minidumpTest::CrashDump{}.build());
    for (std::size_t length = 0; length <= envelope.size(); ++length) {
        std::string event;
        std::string minidump;
        bool damaged = false;
        // The return value is ignored on purpose; a cut inside the attachment leaves its length
        // past the end, so the attachment is never handed to the summarizer.
        readSentryEnvelope(std::string_view(envelope).substr(0, length), event, minidump, &damaged);
        EXPECT_FALSE(damaged);  // a cut attachment has a length past the end: it is not read
    }
}

namespace {

class AdobeCrashReportsTest : public ::testing::Test {
protected:
    // The collector expects its extras folder to exist already, so it is created before each test.
    AdobeCrashReportsTest() { fs::create_directories(extras()); }
    fs::path temp() const { return fs::path(env.root()) / "AppData/Local/Temp/Adobe"; }
    fs::path extras() const { return fs::path(env.appDataFolder()) / "ZipLogsExtras"; }
    // Sets the modification time to now minus ageDays days and ageSeconds seconds; a negative
    // ageSeconds dates the file after the fixture's clock reading, making it the newest.
    void report(const fs::path& path, const std::string& bytes, int ageDays, int ageSeconds = 0) const {
        writeFile(path, bytes);
        setModified(path, now - ageDays * 86400LL - ageSeconds);
    }
    SupportArchiveContent collect() const {
        SupportArchiveContent content;
        collectAdobeCrashReports(content, extras().string());
        return content;
    }
    // Turns absolute paths into paths under the fake root so the expectations do not depend on the
    // temporary folder's location.
    std::vector<std::string> relative(const std::vector<qvUtf8String>& paths) const {
        std::vector<std::string> out;
        for (const qvUtf8String& p : paths)
            out.push_back(fs::path(p.c_str()).lexically_relative(env.root()).string());
        return out;
    }

    TempAppDataEnv env;
    // Read once at construction so every report's age is measured from the same instant.
    const long long now = std::time(nullptr);
    const std::string dump = minidumpTest::CrashDump{}.build();
};

}  // namespace

TEST_F(AdobeCrashReportsTest, takesRecentReportsOfTheApplicationsAndTheirLastCrash) {
    const fs::path db = temp() / "Premiere Pro/25.0/SentryIO-db";
    report(db / "last_crash", "last", 10);
    report(db / "completed/a.envelope", kEnvelopeHeader + eventItem(kEventJson) + minidumpItem(dump), 1);
    // At 29 days this report is inside the 30-day window, while d.dmp at 31 days is outside it.
    report(db / "pending/b.dmp", dump, 29);
    // The upper-case extensions of c.DMP and c.Envelope, the stem-less ".dmp", the link e.dmp and
    // the FIFO f.dmp are all absent from the expected list.
    report(db / "pending/c.DMP", dump, 1);
    report(db / "pending/c.Envelope", dump, 1);
    report(db / "pending/.dmp", dump, 1);
    report(db / "pending/d.dmp", dump, 31);
    fs::create_symlink(db / "pending/b.dmp", db / "pending/e.dmp");
    supportTest::makeFifo(db / "pending/f.dmp");
    // This version's last_crash is 31 days old and is left out, while its 2-day-old g.dmp is still
    // taken.
    const fs::path old = temp() / "Adobe Media Encoder 2025/25.0/SentryIO-db";
    report(old / "last_crash", "old", 31);
    report(old / "g.dmp", dump, 2);
    // The lower-case application folder, the version without "SentryIO-db" and the two folder
    // links below give no group at all.
    report(temp() / "premiere pro 2025/25.0/SentryIO-db/h.dmp", dump, 1);
    report(temp() / "Premiere Pro/24.0/no-db/i.dmp", dump, 1);
    fs::create_directories(temp() / "Premiere Pro/linked");
    fs::create_directory_symlink(temp() / "Premiere Pro/25.0", temp() / "Premiere Pro/linked/SentryIO-db");
    fs::create_directory_symlink(temp() / "Premiere Pro/25.0", temp() / "Premiere Pro/26.0");

    const SupportArchiveContent content = collect();
    // Exactly two groups come out: one per application version with a usable database.
    ASSERT_EQ(content.size(), 2u);
    EXPECT_EQ(relative(content.at("Adobe_CrashReports/Premiere Pro 25.0")),
              (std::vector<std::string>{
                  "AppData/Local/Temp/Adobe/Premiere Pro/25.0/SentryIO-db/last_crash",
                  "Quorvane/Wrenfold/ZipLogsExtras/Adobe_CrashReports/Premiere Pro 25.0/a_event.json",
                  "Quorvane/Wrenfold/ZipLogsExtras/Adobe_CrashReports/Premiere Pro 25.0/a_minidump.txt",
                  "Quorvane/Wrenfold/ZipLogsExtras/Adobe_CrashReports/Premiere Pro 25.0/b_minidump.txt"}));
    EXPECT_EQ(relative(content.at("Adobe_CrashReports/Adobe Media Encoder 2025 25.0")),
              (std::vector<std::string>{
                  "Quorvane/Wrenfold/ZipLogsExtras/Adobe_CrashReports/Adobe Media Encoder 2025 25.0/g_minidump.txt"}));
    const fs::path out = extras() / "Adobe_CrashReports/Premiere Pro 25.0";
    EXPECT_EQ(readWholeFile((out / "a_event.json").string()), kCleanEvent);
    EXPECT_EQ(readWholeFile((out / "a_minidump.txt").string()), summarizeMinidump(dump));
    EXPECT_EQ(readWholeFile((out / "b_minidump.txt").string()), summarizeMinidump(dump));
}

// Twelve reports alternate between two groups, with r0 the newest and each next one 100 seconds
// older. With the two usable "dup" reports, the cut at ten keeps dup and r0 to r7, leaving out r8
// to r11.
TEST_F(AdobeCrashReportsTest, tenNewestUsableReportsOfAllGroups) {
    const fs::path pro = temp() / "Premiere Pro/25.0/SentryIO-db";
    const fs::path encoder = temp() / "Adobe Media Encoder/25.0/SentryIO-db";
    for (int i = 0; i < 12; ++i)
        report((i % 2 ? pro : encoder) / ("r" + std::to_string(i) + ".dmp"), dump, 0, 100 * i);
    // Newer than all, but no use: they do not count towards the ten.
    report(pro / "broken.dmp", "MDMX" + std::string(40, '\0'), 0, -50);
    report(pro / "noevent.envelope", kEnvelopeHeader + minidumpItem(dump), 0, -40);
    report(pro / "short.dmp", "MDMP", 0, -30);
    // The same name in two folders: the newer report keeps the name.
    report(pro / "x/dup.envelope", kEnvelopeHeader + eventItem(R"({"newer":1})"), 0, -20);
    report(pro / "y/dup.envelope", kEnvelopeHeader + eventItem(R"({"older":1})"), 0, -10);

    const SupportArchiveContent content = collect();
    std::vector<std::string> names;
    // The map iterates folders in sorted order, so the Media Encoder group is listed before the
    // Premiere Pro group.
    for (const auto& [folder, paths] : content)
        for (const qvUtf8String& p : paths)
            names.push_back(folder + " | " + fs::path(p.c_str()).filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{
                         "Adobe_CrashReports/Adobe Media Encoder 25.0 | r0_minidump.txt",
                         "Adobe_CrashReports/Adobe Media Encoder 25.0 | r2_minidump.txt",
                         "Adobe_CrashReports/Adobe Media Encoder 25.0 | r4_minidump.txt",
                         "Adobe_CrashReports/Adobe Media Encoder 25.0 | r6_minidump.txt",
                         "Adobe_CrashReports/Premiere Pro 25.0 | dup_event.json",
                         "Adobe_CrashReports/Premiere Pro 25.0 | r1_minidump.txt",
                         "Adobe_CrashReports/Premiere Pro 25.0 | r3_minidump.txt",
                         "Adobe_CrashReports/Premiere Pro 25.0 | r5_minidump.txt",
                         "Adobe_CrashReports/Premiere Pro 25.0 | r7_minidump.txt",
                     }));
    // The x/dup report, dated 20 seconds after the clock reading, is newer than y/dup at 10
    // seconds, so its event owns the file.
    EXPECT_EQ(readWholeFile((extras() / "Adobe_CrashReports/Premiere Pro 25.0/dup_event.json").string()),
              "{\n    \"newer\": 1\n}");
}

TEST_F(AdobeCrashReportsTest, nothingWithoutTheFolders) {
    EXPECT_TRUE(collect().empty());
    // A plain file where the Adobe temporary folder should be must also give an empty result.
    writeFile(temp(), "a file where the folder should be");
    EXPECT_TRUE(collect().empty());
}
