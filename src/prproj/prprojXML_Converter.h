// Conversion between a project file (gzip- or zlib-compressed XML) and the plain XML the reader
// works on. Paths are UTF-8. Each result is written to a temporary file beside the target and
// renamed over it only after a complete, checked write; a failed conversion leaves no partial
// output behind and the previous file, if any, untouched.
#pragma once

#include <exception>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "core/QvResult.h"
#include "core/qvUtf8String.h"
#include "prproj/prprojXML_WellFormedness.h"

class AtomicFileWriter;
class ParallelGzipWriter;

// A path as the conversions open it and name it in their messages: each run of "/" written as
// one, and "" for text that is not valid UTF-8 (which then opens nothing).
std::string nativeFullPath(std::string_view utf8Path);

// Inflates the project file (gzip or zlib framing, detected automatically) into the XML file.
// A gzip file made of several members gives all of them, one after the other, as gzip -dc does.
// The XML is checked as it is inflated (XmlWellFormedness), so that no command reads or rewrites
// a damaged project. Errors: "Can not open PrProj file : <path>", "PrProj File Input seems not to
// be a good archive file : <path>" (also for damaged or truncated data), "PrProj XML ends before
// its end : <path>" (the XML does not close its root element: a project cut short before it was
// compressed), "PrProj XML holds a NUL byte at line <n> : <path>", "PrProj XML is not
// well-formed at line <n> : <path>" (broken markup, a wrong element closing, or more than blanks,
// comments and processing instructions after the root element), "PrProj XML declaration is not
// valid at line <n> : <path>" (an XML declaration past the start, or of another version, encoding
// or standalone value than the reader takes), "Can not write XML file : <path>".
QvResult convertPrprojToXML(const qvUtf8String& prprojPath, const qvUtf8String& xmlPath);

// Reads the XML in the conversion's own pass, for a work that would otherwise read the XML file
// once more and check its markup again: told of every block in order, on the markup check's
// thread, once the check has passed it, with the runs of character data the check found in it (a
// run cut by a block's end goes on at the start of the next). Blocks stop at the first fault.
class CheckedXmlReader {
public:
    virtual void checked(std::string_view block, const std::vector<XmlWellFormedness::TextRun>& textRuns) = 0;

protected:
    ~CheckedXmlReader() = default;
};

// convertPrprojToXML with a reader of the checked XML. What the reader throws ends its reading and
// is thrown here once the conversion has ended.
QvResult convertPrprojToXML(const qvUtf8String& prprojPath, const qvUtf8String& xmlPath, CheckedXmlReader& reader);

// Compresses the XML file into the project file in gzip format.
// Errors: "Error when convertingXML to Prproj - Impossible to open the in stream" / "... to open
// the out stream" / "... to read the in stream" / "... to write the out stream".
QvResult convertXMLToPrproj(const qvUtf8String& xmlPath, const qvUtf8String& prprojPath);

// convertXMLToPrproj of XML handed over as it is made (the rewrites' corrected XML, compressed as
// it is written): the same bytes in the project file, which is replaced only by finish(), and
// left as it was when the deflate is dropped before. Not thread-safe: one thread writes at a time.
class ProjectDeflate {
public:
    // Opens the temporary file beside the project file; a failure is reported by finish().
    explicit ProjectDeflate(const qvUtf8String& prprojPath);
    ~ProjectDeflate();
    ProjectDeflate(const ProjectDeflate&) = delete;
    ProjectDeflate& operator=(const ProjectDeflate&) = delete;

    bool isOpen() const;
    void write(std::string_view xml);
    // Ends the compression and replaces the project file. Errors: "Error when convertingXML to
    // Prproj - Impossible to open the out stream" / "... to write the out stream".
    QvResult finish();

private:
    std::unique_ptr<AtomicFileWriter> output_;
    std::unique_ptr<ParallelGzipWriter> deflating_;
};

// convertPrprojToXML on a worker thread while the calling thread reads the XML: the worker
// writes the same XML file, and the reader takes the latest blocks from the worker's memory and
// older ones back from that file. The result, its messages and the file are those of
// convertPrprojToXML.
//
//     ProjectXmlConversion conversion;                // the worker gets ready
//     if (conversion.start(project, xml).error) ...;  // the project could not be opened
//     read(conversion.xml());                         // throws ProjectConversionFailed at a failure
//     QvResult result = conversion.finish();          // the outcome, also after a reader stopped early
class ProjectXmlConversion {
public:
    // Starts the worker thread, which loads what the inflate needs and waits for start(). A
    // conversion destroyed without being started opens and writes nothing.
    ProjectXmlConversion();
    ~ProjectXmlConversion();
    ProjectXmlConversion(const ProjectXmlConversion&) = delete;
    ProjectXmlConversion& operator=(const ProjectXmlConversion&) = delete;

    // Opens the project and the XML file and lets the worker go; the errors of the opening steps.
    // Called once.
    QvResult start(const qvUtf8String& prprojPath, const qvUtf8String& xmlPath);
    // The inflated XML. Like a pipe's, a read waits only until some bytes are inflated and returns
    // those it finds, up to its count: fewer than asked is not the end. The end (a read of 0) is
    // reported once the whole XML is inflated, written to its file and its markup checked, while
    // the file may still be being committed: only finish() says whether the conversion succeeded.
    // At the end of the data of a conversion that failed before, reading throws
    // ProjectConversionFailed.
    std::streambuf& xml();
    // Whether the conversion has finished and succeeded, without waiting.
    bool succeeded() const;
    // The size of the XML written to its file so far: once succeeded(), the whole size.
    long long xmlSize() const;
    // Waits for the outcome (the worker never waits for the reader, which may stop at any point)
    // and returns it; the warnings of convertPrprojToXML are logged here, on the calling thread.
    QvResult finish();

    class Worker;

private:
    std::unique_ptr<Worker> worker_;
};

// What reading a failed conversion's XML throws; the message is in ProjectXmlConversion::finish().
class ProjectConversionFailed : public std::exception {
public:
    const char* what() const noexcept override { return "project conversion failed"; }
};
