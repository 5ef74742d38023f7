/*
 * Checks summarizeMinidump and its readers against dumps built in memory by the test kit. Most
 * tests start from CrashDump, whose defaults give a whole crash, change one field, and compare the
 * summary text or the lines that linesOf splits it into. Others write streams directly with
 * MinidumpWriter. The robustness tests cut, garble and inflate a dump, then check that the header
 * stays, damage is reported and the output stays bounded. The module lookup is checked against a
 * plain pass over the list in its order.
 */
#include "support/minidumpSummary.h"

#include <gtest/gtest.h>

#include <random>

#include "support/minidumpWriter_testkit.h"

using namespace minidumpTest;

namespace {

// The two opening lines of every summary of a minidump, so the first content line is at index 2 of
// linesOf.
const std::string kHeader =
    "[Wrenfold] Summary of the minidump of an Adobe crash report (raw minidump not added, about 40 MB)\n\n";
// The closing module list for CrashDump's defaults: each stored path in full, with the count in
// the heading.
const std::string kModules =
    "\nLoaded modules (2):\n"
    "  C:\\Program Files\\Adobe\\Adobe Premiere Pro 2025\\Adobe Premiere Pro.exe\n"
    "  C:/Windows/System32/ntdll.dll\n";
// Printed only when a stack scan starts; its absence is how the tests tell that no scan ran.
const std::string kCandidatesHeading =
    "\nReturn address candidates on the crashing thread stack (stack scan, may contain stale values):\n";

// Returns the lines without their '\n'; text after the last '\n' is dropped. Example: "a\nb\n"
// gives {"a","b"}, "a\nb" gives {"a"} and "\n\n" gives {"",""}. Every summary line ends with '\n',
// so nothing of a summary is lost.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // end is set inside the condition, and the next search starts just after the newline it found.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The built string is a temporary that the view refers to; it lives until the end of the full
// expression, which covers the whole call.
std::string summaryOf(const CrashDump& dump, bool* damaged = nullptr) {
    return summarizeMinidump(dump.build(), damaged);
}

}  // namespace

TEST(summarizeMinidump, fullDumpGivesTheWholeSummary) {
    // Starts as true so that EXPECT_FALSE proves the call wrote false.
    bool damaged = true;
    // With rspOffset 8 the scan skips the first value 0x1 and reads 0x140000010 (main module
    // +0x10), 0x7ff800000020 (ntdll.dll +0x20), 0x99 (in no module, so no line) and 0x140abcdef
    // (+0xabcdef, still below the module size 0x1000000). Thread 4242 takes the name "main" from
    // the second names entry.
    EXPECT_EQ(summaryOf(CrashDump{}, &damaged), kHeader +
                                                    "Crashing thread: 4242 (main)\n"
                                                    "Exception code: 0xc0000005 (access violation)\n"
                                                    "Exception address: 0x140001234 Adobe Premiere Pro.exe+0x1234\n"
                                                    "Exception parameters: 0x0 0x18\n"
                                                    "Instruction pointer: 0x140001234 Adobe Premiere Pro.exe+0x1234\n" +
                                                    kCandidatesHeading +
                                                    "  Adobe Premiere Pro.exe+0x10\n"
                                                    "  ntdll.dll+0x20\n"
                                                    "  Adobe Premiere Pro.exe+0xabcdef\n" +
                                                    kModules);
    EXPECT_FALSE(damaged);
}

TEST(summarizeMinidump, notAMinidumpGivesAnEmptyText) {
    const std::string dump = CrashDump{}.build();
    // 31 bytes is one short of the 32-byte header.
    EXPECT_EQ(summarizeMinidump(dump.substr(0, 31)), "");
    std::string wrongSignature = dump.substr(0, 32);
    // A whole header whose first signature byte is changed.
    wrongSignature[0] = 'X';
    EXPECT_EQ(summarizeMinidump(wrongSignature), "");
    EXPECT_EQ(summarizeMinidump(""), "");
}

TEST(summarizeMinidump, dumpWithoutExceptionGivesOnlyTheHeader) {
    // An empty directory. Without an exception record the summary stops after this line, so even a
    // present module list is left out.
    EXPECT_EQ(summarizeMinidump(MinidumpWriter().finish()), kHeader + "No exception record\n");
    MinidumpWriter onlyModules;
    // Stream type 4 is the module list, but the exception stream (type 6) is missing.
    onlyModules.addStream(4, moduleListStream({{0x1000, 0x100, onlyModules.addString(u"a.dll")}}));
    EXPECT_EQ(summarizeMinidump(onlyModules.finish()), kHeader + "No exception record\n");
}

TEST(summarizeMinidump, lastDirectoryEntryOfATypeWins) {
    MinidumpWriter dump;
    // Both records are type 6. The second one (thread 2, address 0x20) is shown. With no module
    // list the count is 0, with no thread names there are no parentheses, and an address in no
    // module leaves a trailing space.
    dump.addStream(6, exceptionStream(1, 0x80000003, 0x10, 0, {}, 0));
    dump.addStream(6, exceptionStream(2, 0x80000003, 0x20, 0, {}, 0));
    EXPECT_EQ(summarizeMinidump(dump.finish()), kHeader +
                                                    "Crashing thread: 2\n"
                                                    "Exception code: 0x80000003\n"
                                                    "Exception address: 0x20 \n"
                                                    "Exception parameters: \n"
                                                    "\nLoaded modules (0):\n");
}

// Each case changes the full dump and checks the lines it touches.
TEST(summarizeMinidump, exceptionLinesFollowTheRecord) {
    struct Case {
        const char* what;
        void (*change)(CrashDump&);
        std::vector<std::string> expected;  // lines 2 to 5
    };
    const Case cases[] = {
        {"breakpoint code has no suffix, address in no module ends with a space",
         [](CrashDump& d) {
             // 0x80000003 gets no name suffix, and 0x20 lies below every module base.
             d.code = 0x80000003;
             d.address = 0x20;
         },
         {"Crashing thread: 4242 (main)", "Exception code: 0x80000003", "Exception address: 0x20 ",
          "Exception parameters: 0x0 0x18"}},
        {"no parameters",
         [](CrashDump& d) { d.parameterCount = 0; },
         {"Crashing thread: 4242 (main)", "Exception code: 0xc0000005 (access violation)",
          "Exception address: 0x140001234 Adobe Premiere Pro.exe+0x1234", "Exception parameters: "}},
        {"twenty parameters print fifteen",
         [](CrashDump& d) {
             // The count claims 20, but the record has room for 15 values (offsets 40 to 159), and
             // the summary prints 15: 0x11 through 0xff.
             d.parameterCount = 20;
             d.parameters.clear();
             for (std::uint64_t i = 1; i <= 15; ++i)
                 d.parameters.push_back(i * 0x11);
         },
         {"Crashing thread: 4242 (main)", "Exception code: 0xc0000005 (access violation)",
          "Exception address: 0x140001234 Adobe Premiere Pro.exe+0x1234",
          "Exception parameters: 0x11 0x22 0x33 0x44 0x55 0x66 0x77 0x88 0x99 0xaa 0xbb 0xcc 0xdd 0xee 0xff"}},
        {"thread named twice shows the second name",
         [](CrashDump& d) {
             // Thread 4242 is named twice and the later entry wins. The entry for thread 1 does
             // not affect the crashing thread.
             d.threadNames = {{4242, u"first"}, {1, u"x"}, {4242, u"second"}};
         },
         {"Crashing thread: 4242 (second)", "Exception code: 0xc0000005 (access violation)",
          "Exception address: 0x140001234 Adobe Premiere Pro.exe+0x1234", "Exception parameters: 0x0 0x18"}},
        {"empty name shows no parentheses",
         [](CrashDump& d) {
             // An empty name prints the thread id alone.
             d.threadNames = {{4242, u""}};
         },
         {"Crashing thread: 4242", "Exception code: 0xc0000005 (access violation)",
          "Exception address: 0x140001234 Adobe Premiere Pro.exe+0x1234", "Exception parameters: 0x0 0x18"}},
        {"name stops at its first NUL",
         [](CrashDump& d) {
             // The explicit length 5 keeps the NUL inside the u16string, so the stored string
             // contains it and reading stops there.
             d.threadNames = {{4242, std::u16string(u"ma\0in", 5)}};
         },
         {"Crashing thread: 4242 (ma)", "Exception code: 0xc0000005 (access violation)",
          "Exception address: 0x140001234 Adobe Premiere Pro.exe+0x1234", "Exception parameters: 0x0 0x18"}},
    };
    for (const Case& c : cases) {
        CrashDump dump;
        c.change(dump);
        const std::vector<std::string> lines = linesOf(summaryOf(dump));
        // Indexes 2 to 5 need at least six lines. ASSERT ends the test before the slice could run
        // past the end.
        ASSERT_GE(lines.size(), 6u) << c.what;
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 6), c.expected) << c.what;
    }
}

// Both the instruction pointer and the scan need architecture 9. The scan also needs a thread-list
// entry for the crashing thread, while the instruction pointer comes from the exception's context.
TEST(summarizeMinidump, instructionPointerAndStackScanOnlyOnAmd64WithAThreadList) {
    const std::string common = kHeader +
                               "Crashing thread: 4242 (main)\n"
                               "Exception code: 0xc0000005 (access violation)\n"
                               "Exception address: 0x140001234 Adobe Premiere Pro.exe+0x1234\n"
                               "Exception parameters: 0x0 0x18\n";
    CrashDump arm;
    // Any architecture value other than the default 9 drops both.
    arm.architecture = 12;
    EXPECT_EQ(summaryOf(arm), common + kModules);
    CrashDump noSystemInfo;
    // Having no system information stream at all gives the same result.
    noSystemInfo.architecture.reset();
    EXPECT_EQ(summaryOf(noSystemInfo), common + kModules);
    CrashDump noThreads;
    noThreads.withThreadList = false;
    EXPECT_EQ(summaryOf(noThreads), common + kModules);
    CrashDump otherThread;
    // The thread list then holds 4243 instead of 4242. The instruction pointer is still printed,
    // but no stack belongs to the crashing thread, so the heading is missing.
    otherThread.listCrashingThread = false;
    const std::string summary = summaryOf(otherThread);
    EXPECT_NE(summary.find("Instruction pointer: 0x140001234 Adobe Premiere Pro.exe+0x1234\n"), std::string::npos);
    EXPECT_EQ(summary.find("Return address"), std::string::npos);
}

TEST(summarizeMinidump, stackScanStartsAtRspAndStopsAtTheStackEndOrEightyLines) {
    struct Case {
        const char* what;
        std::vector<std::uint64_t> stack;
        std::uint64_t rspOffset;
        bool heading;
        std::size_t candidates;
    };
    // 100 values, each at main module +0x8.
    const std::vector<std::uint64_t> inModule(100, 0x140000008);
    std::vector<std::uint64_t> mixed;
    // Even indexes hold 0x5, which is in no module; odd ones hold module values, 100 in all.
    for (int i = 0; i < 200; ++i)
        mixed.push_back(i % 2 ? 0x140000008 : 0x5);
    // With two values (16 bytes), rsp at +16 is the stack end, so there is no heading. At +12 the
    // heading prints, but the four bytes left cannot hold a value. At +8 one value is read. The
    // cap of 80 counts printed lines, not values read, so 80 of the 100 module values in mixed
    // print. An offset of -8 wraps rsp to 8 bytes below the start.
    const Case cases[] = {
        {"rsp at start + size", {0x140000008, 0x140000008}, 16, false, 0},
        {"rsp at start + size - 4", {0x140000008, 0x140000008}, 12, true, 0},
        {"rsp on the last value", {0x140000008, 0x140000008}, 8, true, 1},
        {"more than eighty values in modules", inModule, 0, true, 80},
        {"values in no module do not count", mixed, 0, true, 80},
        {"rsp below the stack", {0x140000008}, std::uint64_t(-8), false, 0},
    };
    for (const Case& c : cases) {
        CrashDump dump;
        dump.stack = c.stack;
        dump.rspOffset = c.rspOffset;
        const std::string summary = summaryOf(dump);
        const std::size_t heading = summary.find(kCandidatesHeading);
        EXPECT_EQ(heading != std::string::npos, c.heading) << c.what;
        std::size_t candidates = 0;
        for (const std::string& line : linesOf(summary))
            candidates += line == "  Adobe Premiere Pro.exe+0x8";
        EXPECT_EQ(candidates, c.candidates) << c.what;
    }
}

TEST(summarizeMinidump, damagedDumpsGiveWhatLiesInsideAndSayTheyAreDamaged) {
    const std::string dump = CrashDump{}.build();
    // Every cut of the dump: never a crash, a summary or nothing, damage told when cut.
    for (std::size_t length = 0; length < dump.size(); ++length) {
        bool damaged = false;
        const std::string summary = summarizeMinidump(std::string_view(dump).substr(0, length), &damaged);
        // Below 32 bytes there is no whole header.
        if (length < 32) {
            EXPECT_EQ(summary, "");
        } else {
            EXPECT_EQ(summary.rfind(kHeader, 0), 0u) << length;
            // Every cut is shorter than the whole dump, so some field always lies past the end.
            EXPECT_TRUE(damaged) << length;
        }
    }
    // Random bytes changed: no crash, no hang, the header stays.
    std::mt19937 random(29);
    // The fixed seed makes every run change the same bytes.
    for (int round = 0; round < 3000; ++round) {
        std::string garbled = dump;
        for (int i = 0; i < 8; ++i)
            garbled[4 + random() % (garbled.size() - 4)] = static_cast<char>(random());
        EXPECT_EQ(summarizeMinidump(garbled).rfind(kHeader, 0), 0u);
    }
}

// Every length and count here points far past the data, and the summary must still finish with
// capped lists and report damage.
TEST(summarizeMinidump, hugeCountsAndLengthsAreCappedOrRefused) {
    MinidumpWriter dump;
    // The stored length 0xFFFFFFFF reaches past the data, so this string reads as empty wherever
    // it is used.
    const std::uint32_t longName = dump.addString(u"x.dll", 0xFFFFFFFF);
    const std::uint32_t context = dump.addBlob(amd64Context(0x1000, 0));
    // The second module spans base 0 with size 0xFFFFFFFF, so it holds zero. The count field
    // claims 0xFFFFFFFF entries, but only two follow.
    dump.addStream(4, moduleListStream({{0x1000, 0x10, longName}, {0, 0xFFFFFFFF, longName}}, 0xFFFFFFFF));
    dump.addStream(7, systemInfoStream(9));
    // The stack starts at 0x1000, the context's rsp. Its rva 0xFFFFFFF0 and size 0xFFFFFFFF lie
    // wholly outside the data.
    dump.addStream(3, threadListStream({{1, 0x1000, 0xFFFFFFFF, 0xFFFFFFF0}}));
    // The first name's rva is all ones. The later entry, which wins, uses the overlong string, so
    // both read as empty and no parentheses print.
    dump.addStream(24, threadNamesStream({{1, 0xFFFFFFFFFFFFFFFFULL}, {1, longName}}));
    // The parameter count 0xFFFFFFFF must also be capped. Address 0x1000 falls in the first
    // module, whose path is empty.
    dump.addStream(6, exceptionStream(1, 5, 0x1000, 0xFFFFFFFF, {}, context));
    bool damaged = false;
    const std::string summary = summarizeMinidump(dump.finish(), &damaged);
    EXPECT_TRUE(damaged);
    const std::vector<std::string> lines = linesOf(summary);
    EXPECT_EQ(lines[2], "Crashing thread: 1");
    EXPECT_EQ(lines[4], "Exception address: 0x1000 +0x0");  // a module named by a broken string
    // Beyond the data the stack reads as zeros, which the module at 0 holds: 80 lines.
    std::size_t zeros = 0;
    for (const std::string& line : lines)
        zeros += line == "  +0x0";
    EXPECT_EQ(zeros, 80u);
    // The claimed count is capped at 5000 even though only two entries exist.
    EXPECT_NE(summary.find("\nLoaded modules (5000):\n"), std::string::npos);
}

TEST(summarizeMinidump, longModulePathsAreBoundedInAll) {
    MinidumpWriter dump;
    // A 40000-unit path shared by every module.
    const std::uint32_t name = dump.addString(std::u16string(40000, u'p'));
    std::vector<ModuleEntry> modules;
    // Module i spans 0x10000*(i+1) for 0x100 bytes, so 0x10000 is offset 0 of the first module.
    for (std::uint64_t i = 0; i < 5000; ++i)
        modules.push_back({0x10000 * (i + 1), 0x100, name});
    dump.addStream(4, moduleListStream(modules));
    dump.addStream(6, exceptionStream(1, 5, 0x10000, 0, {}, 0));
    bool damaged = false;
    const std::string summary = summarizeMinidump(dump.finish(), &damaged);
    EXPECT_TRUE(damaged);
    const std::vector<std::string> lines = linesOf(summary);
    // A path of 40000 units prints as 32767 characters.
    EXPECT_EQ(lines[4], "Exception address: 0x10000 " + std::string(32767, 'p') + "+0x0");
    EXPECT_NE(summary.find("\nLoaded modules (5000):\n"), std::string::npos);
    // 5000 paths of 32767 characters would take about 164 million bytes. The summary must stay
    // under 10 MiB, and its last line is two spaces with no path.
    EXPECT_LT(summary.size(), std::size_t{10} << 20);
    EXPECT_EQ(lines.back(), "  ");
}

TEST(readMinidumpString, readsInsideTheDataOnly) {
    MinidumpWriter writer;
    const std::uint32_t name = writer.addString(u"C:\\\u00e9t\u00e9.dll");
    // A stored length of 3 bytes holds one whole unit, so "a" is read and the odd byte is dropped.
    const std::uint32_t odd = writer.addString(u"ab", 3);
    // One byte is shorter than a unit, so the result is empty.
    const std::uint32_t one = writer.addString(u"a", 1);
    // A lone high surrogate becomes U+FFFD, whose UTF-8 is EF BF BD.
    const std::uint32_t surrogate = writer.addString(u"\xD800z");
    const std::string data = writer.finish();
    EXPECT_EQ(readMinidumpString(data, name), "C:\\\xC3\xA9t\xC3\xA9.dll");
    EXPECT_EQ(readMinidumpString(data, odd), "a");
    EXPECT_EQ(readMinidumpString(data, one), "");
    EXPECT_EQ(readMinidumpString(data, surrogate), "\xEF\xBF\xBDz");
    // Only two bytes remain, too few for the four-byte length field.
    EXPECT_EQ(readMinidumpString(data, data.size() - 2), "");
    // An rva this close to the top would overflow when the field's bytes are added to it.
    EXPECT_EQ(readMinidumpString(data, 0xFFFFFFFFFFFFFFFEULL), "");
    // The cut keeps the length field and two units, but the stored length claims more, so the
    // string does not lie inside the data.
    EXPECT_EQ(readMinidumpString(data.substr(0, name + 8), name), "");
}

TEST(readMinidumpUInt32, outsideTheDataReadsAsZero) {
    const std::string data("\x01\x02\x03\x04\x05", 5);
    EXPECT_EQ(readMinidumpUInt32(data, 0), 0x04030201u);
    // Offset 1 reads bytes 1 to 4, the last four of the five.
    EXPECT_EQ(readMinidumpUInt32(data, 1), 0x05040302u);
    // Offset 2 would need a sixth byte.
    EXPECT_EQ(readMinidumpUInt32(data, 2), 0u);
    // offset + 4 would wrap past 2^64, and the read still gives 0.
    EXPECT_EQ(readMinidumpUInt32(data, 0xFFFFFFFFFFFFFFFFULL), 0u);
}

// The sorted lookup gives what a pass over the list in its order gives, overlaps included.
TEST(describeAddressInModule, matchesTheFirstModuleInListOrder) {
    // Fixed seed. Each round builds 1 to 12 modules of size 0 to 119.
    std::mt19937_64 random(8);
    for (int round = 0; round < 200; ++round) {
        std::vector<MinidumpModule> modules;
        const int count = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) {
            // One base in four sits in the last 256 addresses, so base + size can wrap past 2^64.
            // The rest lie below 400, so modules there often overlap.
            const std::uint64_t base = random() % 4 == 0 ? 0xFFFFFFFFFFFFFF00ULL + random() % 0x100 : random() % 400;
            modules.push_back({base, static_cast<std::uint32_t>(random() % 120), "m" + std::to_string(i)});
        }
        const MinidumpModuleTable table(modules);
        for (std::uint64_t address : {std::uint64_t(0), std::uint64_t(-1), std::uint64_t(-0x80)}) {
            // step is incremented before the test: about 550 addresses one apart, then strides of
            // 0x100. Starting at -1 or -0x80 walks across the wrap to 0.
            for (int step = 0; step < 600; ++step, address += (step < 550 ? 1 : 0x100)) {
                const MinidumpModule* expected = nullptr;
                // The reference pass uses the same unsigned sum as the contract, so wrapped
                // modules are judged alike.
                for (const MinidumpModule& m : table.modules()) {
                    if (m.baseAddress <= address && address < m.baseAddress + m.imageSize) {
                        expected = &m;
                        break;
                    }
                }
                // Pointers are compared, so find must return the very element of table.modules()
                // that the pass chose.
                ASSERT_EQ(table.find(address), expected) << round << " " << address;
            }
        }
    }
    // The file name is taken after the last '/'; a name without a separator prints whole.
    const MinidumpModuleTable table({{0x1000, 0x100, "C:/a/b/slash.dll"}, {0x2000, 0x100, "plain.dll"}});
    EXPECT_EQ(describeAddressInModule(table, 0x10ff), "slash.dll+0xff");
    EXPECT_EQ(describeAddressInModule(table, 0x2000), "plain.dll+0x0");
    // 0x1100 is base + size, one past the module's end.
    EXPECT_EQ(describeAddressInModule(table, 0x1100), "");
}
