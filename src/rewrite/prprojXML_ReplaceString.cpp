#include "rewrite/prprojXML_ReplaceString.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

#include "core/ByteScan.h"
#include "core/FileOperations.h"
#include "core/TextFinder.h"
#include "core/qvLogging.h"
#include "prproj/prprojXML_Tools.h"
#include "prproj/prprojXML_WellFormedness.h"

namespace {

constexpr size_t kReadSize = size_t(1) << 20;
constexpr size_t kOutputBufferSize = size_t(1) << 20;
constexpr const char* kFunction = "replaceStringByAnother";

// The entities a project XML may use without declaring them.
constexpr std::string_view kPredefinedEntities[] = {"amp;", "lt;", "gt;", "quot;", "apos;"};

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The character `rest` (the text after a "&") refers to when it starts with a character
// reference ("#233;", "#xE9;"), any number; -1 when it starts with none.
int64_t referencedCode(std::string_view rest) {
    if (rest.size() < 3 || rest[0] != '#') return -1;
    const bool hex = rest[1] == 'x';
    size_t at = hex ? 2 : 1;
    int64_t code = 0;
    const size_t first = at;
    for (; at < rest.size() && (hex ? isHexDigit(rest[at]) : (rest[at] >= '0' && rest[at] <= '9')); ++at) {
        const char c = rest[at];
        const int64_t digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        code = std::min<int64_t>(code * (hex ? 16 : 10) + digit, 0x110000);
    }
    if (at == first || at >= rest.size() || rest[at] != ';') return -1;
    return code;
}

// Whether `rest` (the text after a "&") is a predefined entity or a character reference of a
// character XML allows.
bool startsReference(std::string_view rest) {
    for (std::string_view entity : kPredefinedEntities)
        if (rest.substr(0, entity.size()) == entity) return true;
    const int64_t code = referencedCode(rest);
    return code >= 0 && isXmlCharacter(static_cast<uint32_t>(code));
}

// Why `text` cannot stand in a project XML, or empty. A replacement holds no control character
// but tab (a line feed would split its line); a search text may hold the line feed and carriage
// return that XML allows (it never matches across lines).
std::string refusedText(std::string_view text, bool replacement) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (replacement && byte < 0x20 && c != '\t')
            return "holds the control character " + std::to_string(byte) + ", which a project XML cannot hold";
    }
    if (const std::string_view fault = xmlTextFault(text); !fault.empty()) return std::string(fault);
    for (size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1)) {
        const int64_t code = referencedCode(text.substr(at + 1));
        if (code >= 0 && !isXmlCharacter(static_cast<uint32_t>(code)))
            return "holds a reference to a character XML forbids";
    }
    return {};
}

// One text to find in a line and what replaces it. The texts are as written in the XML: the
// replacement escaped for character data, the search text as given and escaped the same way.
struct Replacement {
    std::vector<TextFinder> forms;  // the search text, then its escaped form when it differs
    std::string replacement;
    // The variant's separators ("/" by "\" or the reverse): logged as made for every line.
    const char* from = nullptr;
    const char* to = nullptr;
};

std::string reversedSeparators(std::string text, char from, char to) {
    std::replace(text.begin(), text.end(), from, to);
    return text;
}

Replacement replacementOf(const std::string& search, const std::string& replacement, const char* from = nullptr,
                          const char* to = nullptr) {
    Replacement item{{TextFinder(search)}, escapeCharacterData(replacement), from, to};
    const std::string escaped = escapeCharacterData(search);
    if (escaped != search) item.forms.emplace_back(escaped);
    return item;
}

// The search text, then its reversed-separator variants, in the order they apply to a line.
std::vector<Replacement> replacementsOf(const std::string& search, const std::string& replacement,
                                        bool checkReversedSep) {
    std::vector<Replacement> list;
    if (search.empty()) return list;
    list.push_back(replacementOf(search, replacement));
    if (!checkReversedSep) return list;
    if (search.find('/') != std::string::npos)
        list.push_back(replacementOf(reversedSeparators(search, '/', '\\'), reversedSeparators(replacement, '/', '\\'),
                                     "/", "\\"));
    if (search.find('\\') != std::string::npos)
        list.push_back(replacementOf(reversedSeparators(search, '\\', '/'), reversedSeparators(replacement, '\\', '/'),
                                     "\\", "/"));
    return list;
}

using TextRun = XmlWellFormedness::TextRun;
constexpr size_t kNone = std::string_view::npos;

// Whether places of a line lie inside a reference ("&" up to ";") of their run of character
// data, past its "&". Asked at places that never go back, it walks the line once, however many
// places are asked about.
class ReferenceCursor {
public:
    explicit ReferenceCursor(std::string_view line) : line_(line) {}

    bool inside(const TextRun& run, size_t at) {
        if (runFrom_ != run.from) {
            runFrom_ = run.from;
            walked_ = run.from;
            open_ = false;
        }
        while (walked_ < at) {
            const size_t mark = byteScan::firstOf<'&', ';'>(line_.data(), walked_, at);
            if (mark == at) {
                walked_ = at;
                break;
            }
            open_ = line_[mark] == '&';
            walked_ = mark + 1;
        }
        return open_;
    }

private:
    std::string_view line_;
    size_t runFrom_ = kNone;
    size_t walked_ = 0;  // open_ tells the state of the run up to here
    bool open_ = false;
};

// The places of a replacement's forms in a line, in order, overlapping ones too. A form's next
// place is searched again only once the walk has passed it, and one that overlaps the place
// passed is found by going on from it: a walk reads the line once per form.
class FormFinder {
public:
    FormFinder(std::string_view line, const std::vector<TextFinder>& forms)
        : line_(line), forms_(forms), next_(forms.size(), 0), known_(forms.size(), false) {}

    // The first place at or after `from` where a form starts, the longest form there (its index
    // into `form`); kNone if none.
    size_t next(size_t from, size_t& form) {
        size_t first = kNone;
        form = 0;
        for (size_t i = 0; i < forms_.size(); ++i) {
            if (!known_[i]) {
                next_[i] = forms_[i].find(line_, from);
                known_[i] = true;
            } else if (next_[i] != kNone && next_[i] < from) {
                next_[i] = placeFrom(i, from);
            }
            if (next_[i] < first ||
                (next_[i] == first && next_[i] != kNone && forms_[i].size() > forms_[form].size())) {
                first = next_[i];
                form = i;
            }
        }
        return first;
    }

private:
    // The form's first place at or after `from`, which is past its known place.
    size_t placeFrom(size_t i, size_t from) const {
        const TextFinder& finder = forms_[i];
        if (from >= next_[i] + finder.size()) return finder.find(line_, from);
        size_t at = next_[i];
        do {
            at = finder.findAfter(line_, at);
        } while (at != kNone && at < from);
        return at;
    }

    std::string_view line_;
    const std::vector<TextFinder>& forms_;
    std::vector<size_t> next_;
    std::vector<bool> known_;
};

// Replaces the item's forms where they lie in character data; the runs follow the edits. The
// occurrences left (in markup, or cutting a reference) are added to leftInMarkup. The runs and
// the occurrences both come in order: one walk over each, whatever their numbers. `forms` walks
// this line for this item, perhaps already asked for its first place (not searched again).
void replaceInRuns(std::string& line, std::vector<TextRun>& runs, const Replacement& item, FormFinder& forms,
                   size_t& leftInMarkup) {
    std::string edited;
    ReferenceCursor references(line);
    // The places asked about only go forward: starts for all forms, ends for each form alone.
    std::vector<ReferenceCursor> ends(item.forms.size(), ReferenceCursor(line));
    const auto replacementSize = static_cast<std::ptrdiff_t>(item.replacement.size());
    std::ptrdiff_t shift = 0;           // how much longer the edits so far made the line
    std::ptrdiff_t shiftBeforeRun = 0;  // the same for the edits before the current run
    size_t run = 0;                     // the first run that does not end before the occurrence
    // A run passed holds no more edits: it moves by those before it, its end by those in it too.
    const auto passRun = [&] {
        runs[run].from = static_cast<size_t>(static_cast<std::ptrdiff_t>(runs[run].from) + shiftBeforeRun);
        runs[run].to = static_cast<size_t>(static_cast<std::ptrdiff_t>(runs[run].to) + shift);
        shiftBeforeRun = shift;
        ++run;
    };
    size_t copied = 0;
    size_t countedTo = 0;  // the end of the last occurrence counted as left
    size_t form = 0;
    for (size_t at = forms.next(0, form); at != kNone;) {
        const size_t length = item.forms[form].size();
        const size_t end = at + length;
        while (run < runs.size() && runs[run].to <= at)
            passRun();
        const bool inText = run < runs.size() && runs[run].from <= at && end <= runs[run].to &&
                            !references.inside(runs[run], at) && !ends[form].inside(runs[run], end);
        if (!inText) {
            // Counted once, however many overlap it. The next may start inside it, in character
            // data: ">>" in "<T>>>x</T>" starts in the tag, and one byte on in the text.
            if (at >= countedTo) {
                ++leftInMarkup;
                countedTo = end;
            }
            at = forms.next(at + 1, form);
            continue;
        }
        if (copied == 0) edited.reserve(line.size());
        edited.append(line, copied, at - copied).append(item.replacement);
        shift += replacementSize - static_cast<std::ptrdiff_t>(length);
        copied = end;
        at = forms.next(end, form);
    }
    while (run < runs.size())
        passRun();
    if (copied == 0) return;
    edited.append(line, copied);
    line = std::move(edited);
}

// Applies the replacements to one line, in order, each to the line as the one before left it.
void replaceInLine(std::string& line, std::vector<TextRun>& runs, const std::vector<Replacement>& list,
                   size_t& leftInMarkup) {
    for (const Replacement& item : list) {
        if (item.from != nullptr && isLogLevelEnabled(qvLogLevels::INFO)) {
            // The variants are made again for every line; the log shows it.
            std::string search(list.front().forms.front().text()), replacement(list.front().replacement);
            ReplaceAll(search, item.from, item.to);
            ReplaceAll(replacement, item.from, item.to);
        }
        FormFinder forms(line, item.forms);
        size_t form = 0;
        if (forms.next(0, form) == kNone) continue;
        QV_LOG_AS(qvLogLevels::INFO, __FILE__, kFunction,
                  qvUtf8String("Replacing : " + item.forms.front().text() + " by : " + item.replacement));
        replaceInRuns(line, runs, item, forms, leftInMarkup);
    }
}

// Appends to `out` the parts of the runs (from runs[next] on) that lie in [from, to) of their
// bytes, placed from `base` on, a part that meets the last one of `out` joined to it; `next`
// moves past the runs that end before `to`. Runs and calls come in order: one walk over the runs.
void clipRuns(const std::vector<TextRun>& runs, size_t& next, size_t from, size_t to, size_t base,
              std::vector<TextRun>& out) {
    while (next < runs.size() && runs[next].to <= from)
        ++next;
    for (size_t k = next; k < runs.size() && runs[k].from < to; ++k) {
        const TextRun part{std::max(runs[k].from, from) - from + base, std::min(runs[k].to, to) - from + base};
        if (!out.empty() && out.back().to == part.from)
            out.back().to = part.to;
        else
            out.push_back(part);
    }
    while (next < runs.size() && runs[next].to <= to)
        ++next;
}

// Copies the lines of the XML to the output, each line that holds a search text through
// replaceInLine with the runs of character data in it, every other line unchanged in one piece.
// Takes the XML in blocks cut anywhere, each with the runs the markup check found in it; a line
// cut by a block's end waits for its end.
class LineCopier {
public:
    LineCopier(std::ostream& output, const std::vector<Replacement>& list, bool everyLine)
        : output_(output), list_(list), everyLine_(everyLine) {
        // A line never holds a line feed, so a search text with one never matches.
        for (Replacement& item : list_)
            std::erase_if(item.forms,
                          [](const TextFinder& form) { return form.text().find('\n') != std::string::npos; });
        std::erase_if(list_, [](const Replacement& item) { return item.forms.empty(); });
        for (const Replacement& item : list_)
            for (const TextFinder& form : item.forms)
                searchers_.push_back(&form);
        nextHit_.assign(searchers_.size(), 0);
    }
    // searchers_ points into list_.
    LineCopier(const LineCopier&) = delete;
    LineCopier& operator=(const LineCopier&) = delete;

    void take(std::string_view block, const std::vector<TextRun>& runs) {
        size_t run = 0;
        size_t at = 0;
        if (!unfinished_.empty()) {
            const size_t feed = block.find('\n');
            const size_t end = feed == kNone ? block.size() : feed;
            clipRuns(runs, run, 0, end, unfinished_.size(), unfinishedRuns_);
            unfinished_.append(block.substr(0, end));
            if (feed == kNone) return;
            copyUnfinished();
            at = feed + 1;
        }
        const size_t lastFeed = block.rfind('\n');
        if (lastFeed != kNone && lastFeed >= at) {
            copyLines(block, at, lastFeed + 1, runs, run);
            at = lastFeed + 1;
        }
        if (at < block.size()) {
            unfinished_.assign(block.substr(at));
            unfinishedRuns_.clear();
            clipRuns(runs, run, at, block.size(), 0, unfinishedRuns_);
        }
    }

    // The last line, when the XML does not end with a line feed: written with one.
    void finish() {
        if (!unfinished_.empty()) copyUnfinished();
    }

    size_t leftInMarkup() const { return leftInMarkup_; }

private:
    // The complete lines [from, to) of the block.
    void copyLines(std::string_view block, size_t from, size_t to, const std::vector<TextRun>& runs, size_t& run) {
        const std::string_view lines = block.substr(0, to);
        std::fill(nextHit_.begin(), nextHit_.end(), 0);
        known_.assign(searchers_.size(), false);
        size_t at = from;
        while (at < to) {
            const size_t hit = everyLine_ ? at : nextHitFrom(lines, at);
            if (hit == kNone) break;
            const size_t lineStart = lineStartBefore(lines, at, hit);
            write(lines.substr(at, lineStart - at));
            const size_t lineEnd = lines.find('\n', hit);
            lineRuns_.clear();
            clipRuns(runs, run, lineStart, lineEnd, 0, lineRuns_);
            line_.assign(lines.substr(lineStart, lineEnd - lineStart));
            copyLine(line_, lineRuns_);
            at = lineEnd + 1;
        }
        write(lines.substr(at));
    }

    // One line without its line feed, with its runs, edited in place; the line feed is added.
    void copyLine(std::string& line, std::vector<TextRun>& runs) {
        replaceInLine(line, runs, list_, leftInMarkup_);
        write(line);
        write("\n");
    }

    void copyUnfinished() {
        if (everyLine_ || holdsSearch(unfinished_)) {
            copyLine(unfinished_, unfinishedRuns_);
        } else {
            unfinished_ += '\n';
            write(unfinished_);
        }
        unfinished_.clear();
        unfinishedRuns_.clear();
    }

    bool holdsSearch(std::string_view line) const {
        return std::any_of(searchers_.begin(), searchers_.end(),
                           [line](const TextFinder* searcher) { return searcher->find(line) != kNone; });
    }

    // The first position at or after `from` where one of the search texts starts. Each text's
    // next place is searched again only once the copy has passed it.
    size_t nextHitFrom(std::string_view lines, size_t from) {
        size_t first = kNone;
        for (size_t i = 0; i < searchers_.size(); ++i) {
            if (!known_[i] || (nextHit_[i] != kNone && nextHit_[i] < from)) {
                // A media folder starts with a character the XML holds everywhere ("/", a drive
                // letter): a skipping search is several times faster than testing each of them.
                nextHit_[i] = searchers_[i]->find(lines, from);
                known_[i] = true;
            }
            first = std::min(first, nextHit_[i]);
        }
        return first;
    }

    static size_t lineStartBefore(std::string_view lines, size_t from, size_t hit) {
        const size_t feed = lines.substr(from, hit - from).rfind('\n');
        return feed == kNone ? from : from + feed + 1;
    }

    void write(std::string_view bytes) { output_.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); }

    std::ostream& output_;
    std::vector<Replacement> list_;
    bool everyLine_;
    std::vector<const TextFinder*> searchers_;  // the forms of list_, every one
    std::vector<size_t> nextHit_;
    std::vector<bool> known_;
    std::string line_;
    std::vector<TextRun> lineRuns_;
    std::string unfinished_;  // the start of a line cut by a block's end
    std::vector<TextRun> unfinishedRuns_;
    size_t leftInMarkup_ = 0;
};

// The check's fault as the line copy reports it.
QvResult markupFault(const XmlWellFormedness& check) {
    const std::string line = std::to_string(check.faultLine());
    if (check.fault() == XmlWellFormedness::Fault::NulByte) return QvResult("XML holds a NUL byte at line " + line);
    if (check.fault() == XmlWellFormedness::Fault::Declaration)
        return QvResult("XML declaration is not valid at line " + line);
    return QvResult("XML is not well-formed at line " + line);
}

QvResult failure(const char* text) {
    QV_LOG_AS(qvLogLevels::ERR, __FILE__, kFunction, qvUtf8String(text));
    return QvResult(text);
}

QvResult logged(QvResult result) {
    if (result.error) QV_LOG_AS(qvLogLevels::ERR, __FILE__, kFunction, qvUtf8String(std::string(result.messageText())));
    return result;
}

// A line copy into its output, whoever reads the XML and checks its markup: a file it opens, or
// a stream it is given.
class LineCopy {
public:
    LineCopy(const qvUtf8String& search, const qvUtf8String& replacement, bool checkReversedSep)
        : LineCopy(nullptr, search, replacement, checkReversedSep) {}
    LineCopy(std::ostream* into, const qvUtf8String& search, const qvUtf8String& replacement, bool checkReversedSep)
        : list_(replacementsOf(search, replacement, checkReversedSep)),
          output_(into ? *into : file_),
          // With INFO logging every line shows the variants being made, so every line is handled alone.
          copier_(output_, list_, list_.size() > 1 && isLogLevelEnabled(qvLogLevels::INFO)) {}

    // False when the output cannot be opened.
    bool open(const qvUtf8String& xmlOutPath) {
        buffer_ = std::make_unique_for_overwrite<char[]>(kOutputBufferSize);
        file_.rdbuf()->pubsetbuf(buffer_.get(), static_cast<std::streamsize>(kOutputBufferSize));
        openOutputFileStream(file_, xmlOutPath, std::ios_base::binary | std::ios_base::trunc);
        return file_.is_open();
    }

    void take(std::string_view block, const std::vector<TextRun>& runs) { copier_.take(block, runs); }

    QvResult finish() {
        copier_.finish();
        output_.flush();
        file_.close();
        if (output_.fail()) return failure("Impossible to write Output XML Stream");
        if (copier_.leftInMarkup() > 0)
            QV_LOG_AS(qvLogLevels::INFO, __FILE__, kFunction,
                      qvUtf8String("Occurrences left as they were inside markup : " +
                                   std::to_string(copier_.leftInMarkup())));
        return QvResult();
    }

    void close() { file_.close(); }

private:
    std::vector<Replacement> list_;
    std::unique_ptr<char[]> buffer_;
    std::ofstream file_;  // after its buffer, closed before it is freed
    std::ostream& output_;
    LineCopier copier_;
};

// Reads the input through the markup check into the copy.
QvResult copyChecked(platform::InputFile& input, LineCopy& copy) {
    XmlWellFormedness check;
    std::vector<TextRun> runs;
    const auto block = std::make_unique_for_overwrite<char[]>(kReadSize);
    for (size_t got = kReadSize; got == kReadSize;) {
        if (input.readFull(block.get(), kReadSize, got) != 0) return failure("Impossible to read in XML Stream");
        const std::string_view bytes(block.get(), got);
        runs.clear();
        check.feed(bytes, &runs);
        if (check.fault() != XmlWellFormedness::Fault::None) return logged(markupFault(check));
        copy.take(bytes, runs);
    }
    return copy.finish();
}

}  // namespace

class StringReplacementCopy::Copy : public LineCopy {
    using LineCopy::LineCopy;
};

QvResult checkReplacementText(std::string_view search, std::string_view replacement) {
    if (std::string reason = refusedText(replacement, true); !reason.empty())
        return QvResult("The replacement " + reason);
    if (std::string reason = refusedText(search, false); !reason.empty()) return QvResult("The search text " + reason);
    return QvResult();
}

std::string escapeCharacterData(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '<') {
            escaped += "&lt;";
        } else if (text[i] == '>') {
            escaped += "&gt;";
        } else {
            escaped += text[i];
            if (text[i] == '&' && !startsReference(text.substr(i + 1))) escaped += "amp;";
        }
    }
    return escaped;
}

QvResult replaceStringByAnother(const qvUtf8String& xmlInPath, const qvUtf8String& xmlOutPath,
                                const qvUtf8String& search, const qvUtf8String& replacement, bool checkReversedSep) {
    QV_LOG_AS(qvLogLevels::INFO, __FILE__, kFunction, qvUtf8String("Opening XML .."));
    if (QvResult refused = checkReplacementText(search, replacement); refused.error) return logged(refused);
    platform::InputFile input;
    if (openInputFile(xmlInPath, input).error) return failure("Impossible to open in XML Stream");
    LineCopy copy(search, replacement, checkReversedSep);
    if (!copy.open(xmlOutPath)) return failure("Impossible to open out XML Stream");
    return copyChecked(input, copy);
}

QvResult replaceStringByAnother(const qvUtf8String& xmlInPath, std::ostream& output, const qvUtf8String& search,
                                const qvUtf8String& replacement, bool checkReversedSep) {
    QV_LOG_AS(qvLogLevels::INFO, __FILE__, kFunction, qvUtf8String("Opening XML .."));
    if (QvResult refused = checkReplacementText(search, replacement); refused.error) return logged(refused);
    platform::InputFile input;
    if (openInputFile(xmlInPath, input).error) return failure("Impossible to open in XML Stream");
    LineCopy copy(&output, search, replacement, checkReversedSep);
    return copyChecked(input, copy);
}

StringReplacementCopy::StringReplacementCopy(const qvUtf8String& xmlOutPath, const qvUtf8String& search,
                                             const qvUtf8String& replacement, bool checkReversedSep)
    : path_(xmlOutPath), refused_(checkReplacementText(search, replacement)) {
    if (refused_.error) return;
    copy_ = std::make_unique<Copy>(search, replacement, checkReversedSep);
    if (!copy_->open(xmlOutPath)) copy_.reset();
}

StringReplacementCopy::StringReplacementCopy(std::ostream& output, const qvUtf8String& search,
                                             const qvUtf8String& replacement, bool checkReversedSep)
    : refused_(checkReplacementText(search, replacement)) {
    if (!refused_.error) copy_ = std::make_unique<Copy>(&output, search, replacement, checkReversedSep);
}

StringReplacementCopy::~StringReplacementCopy() {
    if (copy_ && !finished_ && !path_.empty()) {
        copy_->close();
        (void)removeFile(path_);  // the next run removes it all the same
    }
}

void StringReplacementCopy::checked(std::string_view block, const std::vector<XmlWellFormedness::TextRun>& textRuns) {
    if (copy_) copy_->take(block, textRuns);
}

QvResult StringReplacementCopy::finish() {
    QV_LOG_AS(qvLogLevels::INFO, __FILE__, kFunction, qvUtf8String("Opening XML .."));
    if (refused_.error) return logged(refused_);
    if (!copy_) return failure("Impossible to open out XML Stream");
    finished_ = true;
    return copy_->finish();
}
