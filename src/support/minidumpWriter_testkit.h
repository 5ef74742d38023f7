/*
 * Builds Windows minidump bytes in memory for the summary tests. MinidumpWriter appends strings
 * and blobs after a reserved 32-byte header and records a directory entry for each stream. finish
 * then appends the directory and fills in the header. The stream functions return bodies with each
 * field at its fixed offset. CrashDump combines them into a whole crash dump whose fields the
 * tests vary. A blob's rva exists only after it is added, so strings, context and stack come
 * before the streams that point at them.
 */
#pragma once
// Test kit: writes small Windows minidumps from the published layout (header, stream
// directory, exception, module list, system information, thread list, thread names, AMD64
// context), so the tests need no sample file.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace minidumpTest {

// Appends the low width bytes, least significant first; higher bits are dropped. Example: put(b,
// 0x1234, 2) appends 0x34 then 0x12.
inline void put(std::string& bytes, std::uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i)
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Overwrites bytes that must already exist: operator[] checks no bounds.
inline void putAt(std::string& bytes, std::size_t offset, std::uint64_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i)
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Bytes laid out as: 32-byte header, the blobs in the order they were added, the directory.
class MinidumpWriter {
public:
    // Reserves the header so that the first blob's rva is 32.
    MinidumpWriter() : m_bytes(32, '\0') {}

    std::uint32_t addBlob(const std::string& blob) {
        // The rva is the blob's starting offset, narrowed to 32 bits.
        const auto rva = static_cast<std::uint32_t>(m_bytes.size());
        m_bytes += blob;
        return rva;
    }
    // A MINIDUMP_STRING of ASCII or UTF-16 text; byteLength overrides the stored length.
    std::uint32_t addString(const std::u16string& text, std::optional<std::uint32_t> byteLength = std::nullopt) {
        std::string blob;
        // By default the length is two bytes per unit, without the terminator. An override lets a
        // test claim more or fewer bytes than follow.
        put(blob, byteLength.value_or(static_cast<std::uint32_t>(2 * text.size())), 4);
        for (const char16_t unit : text)
            put(blob, unit, 2);
        // A NUL unit follows the text but is not counted in the length.
        put(blob, 0, 2);
        return addBlob(blob);
    }
    void addStream(std::uint32_t type, const std::string& body) {
        // The body is appended at once, so streams sit among the blobs in the order they were
        // added.
        m_directory.push_back({type, static_cast<std::uint32_t>(body.size()), addBlob(body)});
    }
    // Works on a copy, so finish can be called more than once and blobs can still be added
    // afterwards.
    std::string finish() const {
        std::string bytes = m_bytes;
        const std::size_t directory = bytes.size();
        for (const Entry& entry : m_directory) {
            put(bytes, entry.type, 4);
            put(bytes, entry.size, 4);
            put(bytes, entry.rva, 4);
        }
        // The header: "MDMP" at 0, 0xA793 at 4, the stream count at 8 and the directory's rva at
        // 12. Every entry takes 12 bytes.
        bytes.replace(0, 4, "MDMP");
        putAt(bytes, 4, 0xA793, 4);
        putAt(bytes, 8, m_directory.size(), 4);
        putAt(bytes, 12, directory, 4);
        return bytes;
    }

private:
    struct Entry {
        std::uint32_t type, size, rva;
    };
    std::string m_bytes;
    std::vector<Entry> m_directory;
};

// A 168-byte body. At most 15 parameters fit (offsets 40 to 159), and the count is written as
// given, so it may exceed the values. The context size 1232 at offset 160 matches amd64Context.
inline std::string exceptionStream(std::uint32_t threadId, std::uint32_t code, std::uint64_t address,
                                   std::uint32_t parameterCount, const std::vector<std::uint64_t>& parameters,
                                   std::uint32_t contextRva) {
    std::string body(168, '\0');
    putAt(body, 0, threadId, 4);
    putAt(body, 8, code, 4);
    putAt(body, 24, address, 8);
    putAt(body, 32, parameterCount, 4);
    for (std::size_t i = 0; i < parameters.size() && i < 15; ++i)
        putAt(body, 40 + 8 * i, parameters[i], 8);
    putAt(body, 160, 1232, 4);
    putAt(body, 164, contextRva, 4);
    return body;
}

struct ModuleEntry {
    std::uint64_t base;
    std::uint32_t size;
    std::uint32_t nameRva;
};

// A count, then a 108-byte entry per module: base at 0, size at 8, name rva at 20. count overrides
// the stored count without adding entries.
inline std::string moduleListStream(const std::vector<ModuleEntry>& modules,
                                    std::optional<std::uint32_t> count = std::nullopt) {
    std::string body;
    put(body, count.value_or(static_cast<std::uint32_t>(modules.size())), 4);
    for (const ModuleEntry& module : modules) {
        std::string entry(108, '\0');
        putAt(entry, 0, module.base, 8);
        putAt(entry, 8, module.size, 4);
        putAt(entry, 20, module.nameRva, 4);
        body += entry;
    }
    return body;
}

// 56 bytes with the architecture as a 16-bit value at offset 0.
inline std::string systemInfoStream(std::uint16_t architecture) {
    std::string body(56, '\0');
    putAt(body, 0, architecture, 2);
    return body;
}

struct ThreadEntry {
    std::uint32_t id;
    std::uint64_t stackStart;
    std::uint32_t stackSize;
    std::uint32_t stackRva;
};

// A count, then a 48-byte entry per thread: id at 0, stack start at 24, stack size at 32, stack
// rva at 36.
inline std::string threadListStream(const std::vector<ThreadEntry>& threads) {
    std::string body;
    put(body, threads.size(), 4);
    for (const ThreadEntry& thread : threads) {
        std::string entry(48, '\0');
        putAt(entry, 0, thread.id, 4);
        putAt(entry, 24, thread.stackStart, 8);
        putAt(entry, 32, thread.stackSize, 4);
        putAt(entry, 36, thread.stackRva, 4);
        body += entry;
    }
    return body;
}

// A count, then 12 bytes per name without padding: a 4-byte thread id and an 8-byte string rva.
inline std::string threadNamesStream(const std::vector<std::pair<std::uint32_t, std::uint64_t>>& names) {
    std::string body;
    put(body, names.size(), 4);
    for (const auto& [id, rva] : names) {
        put(body, id, 4);
        put(body, rva, 8);
    }
    return body;
}

// An AMD64 CONTEXT record holding Rsp and Rip.
inline std::string amd64Context(std::uint64_t rsp, std::uint64_t rip) {
    // Rsp is at offset 152 and Rip at 248; every other byte stays zero.
    std::string body(1232, '\0');
    putAt(body, 152, rsp, 8);
    putAt(body, 248, rip, 8);
    return body;
}

// Each value becomes eight little-endian bytes, in order.
inline std::string stackOf(const std::vector<std::uint64_t>& values) {
    std::string bytes;
    for (const std::uint64_t value : values)
        put(bytes, value, 8);
    return bytes;
}

// A dump of a crash in the main program, as the summary tests vary it.
struct CrashDump {
    std::uint32_t threadId = 4242;
    std::uint32_t code = 0xC0000005;
    std::uint64_t address = 0x140001234;
    std::uint32_t parameterCount = 2;
    std::vector<std::uint64_t> parameters = {0, 0x18};
    // Thread 7's name comes first, so the crashing thread's name must be found by id.
    std::vector<std::pair<std::uint32_t, std::u16string>> threadNames = {{7, u"other"}, {4242, u"main"}};
    // nullopt leaves out the system information stream.
    std::optional<std::uint16_t> architecture = 9;
    bool withThreadList = true;
    // When false, the crashing thread's entry gets id threadId + 1.
    bool listCrashingThread = true;
    std::vector<std::pair<std::uint64_t, std::u16string>> modules = {
        {0x140000000, u"C:\\Program Files\\Adobe\\Adobe Premiere Pro 2025\\Adobe Premiere Pro.exe"},
        {0x7ff800000000, u"C:/Windows/System32/ntdll.dll"}};
    // Every module gets this same size.
    std::uint32_t moduleSize = 0x1000000;
    std::uint64_t stackStart = 0x5000000;
    std::vector<std::uint64_t> stack = {0x1, 0x140000010, 0x7ff800000020, 0x99, 0x140abcdef};
    std::optional<std::uint32_t> stackSize;  // default: the bytes of `stack`
    // The context's rsp is stackStart + rspOffset, so 8 points at the second stack value.
    std::uint64_t rspOffset = 8;
    std::uint64_t rip = 0x140001234;

    // Adds the strings, context and stack as blobs first, so their rvas exist, then the streams.
    // The exception stream is always added, as the last stream.
    std::string build() const {
        MinidumpWriter dump;
        std::vector<ModuleEntry> entries;
        for (const auto& [base, path] : modules)
            entries.push_back({base, moduleSize, dump.addString(path)});
        std::vector<std::pair<std::uint32_t, std::uint64_t>> names;
        for (const auto& [id, name] : threadNames)
            names.emplace_back(id, dump.addString(name));
        const std::uint32_t context = dump.addBlob(amd64Context(stackStart + rspOffset, rip));
        const std::string stackBytes = stackOf(stack);
        const std::uint32_t stackRva = dump.addBlob(stackBytes);
        dump.addStream(4, moduleListStream(entries));
        dump.addStream(24, threadNamesStream(names));
        if (architecture) dump.addStream(7, systemInfoStream(*architecture));
        if (withThreadList) {
            const auto size = stackSize.value_or(static_cast<std::uint32_t>(stackBytes.size()));
            dump.addStream(
                3, threadListStream({{7, 0x100, 64, 0},
                                     {listCrashingThread ? threadId : threadId + 1, stackStart, size, stackRva}}));
        }
        dump.addStream(6, exceptionStream(threadId, code, address, parameterCount, parameters, context));
        return dump.finish();
    }
};

}  // namespace minidumpTest
