/*
 * Shared machinery of every trimming mode: opens the input so that its demuxer reaches local
 * regular files only, refuses outputs that would replace a known file, builds the output through
 * one processor per input stream and runs one trim. Render repeats renderAttempt, which calls
 * initializeParameters, checkTimeBaseConsistencyBetweenStreams, intitializeOutputStreams,
 * seekToTrimStart, readAndRoute and flush in that order and then commits the output; a
 * RestartError gets one retry per kind. streamProcessors is indexed by input stream index, with a
 * null entry for a dropped stream. cleanup frees output, processors and input and runs after every
 * attempt. The free functions at the end convert between seconds and stream timestamps.
 */
#include "fftrim/Trimmer.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include "core/DeclaredFiles.h"
#include "core/FileOperations.h"
#include "fftrim/MediaFiles.h"
#include "fftrim/PacketPipeline.h"
#include "fftrim/PacketReadAhead.h"
#include "fftrim/fftrimLog.h"
#include "platform/filesystem.h"

namespace Trimmer {

namespace {

// Where the failures of the output set-up are located.
constexpr const char* kOutputStreamsFunction = "Trimmer::Base::intitializeOutputStreams";

using IoOpen = decltype(AVFormatContext::io_open);

// FFmpeg's own io_open, the same for every context; taken from the first context we make.
IoOpen g_defaultIoOpen = nullptr;

// Strips a leading "file:" so the path can be checked on disk and compared with outputs; a null
// URL gives an empty path.
std::string pathOfUrl(const char* url) {
    std::string path = url ? url : "";
    if (path.rfind("file:", 0) == 0) path.erase(0, 5);
    return path;
}

// Lets the demuxer open local regular files only: the container may name other files (MOV data
// references, playlist entries), and those must not reach other protocols, devices, pipes or
// folders. The files opened are recorded in the trimmer, so that no output replaces one of them.
int openRegularFilesOnly(AVFormatContext* context, AVIOContext** pb, const char* url, int flags,
                         AVDictionary** options) {
    // The input's own URL is refused without a warning, since its failure surfaces from
    // avformat_open_input anyway.
    const bool isInput = context->url && url && std::strcmp(context->url, url) == 0;
    const char* protocol = url ? avio_find_protocol_name(url) : nullptr;
    // A URL whose protocol FFmpeg does not know, or that is not "file", is refused with EPERM.
    if (!protocol || std::strcmp(protocol, "file") != 0) {
        if (!isInput) fftrimLog(LogLevel::Warning, "Refused to open %s: not a local file.", url ? url : "");
        return AVERROR(EPERM);
    }
    const std::string path = pathOfUrl(url);
    platform::FileInfo entry;
    // A path that cannot be looked up is not refused here; the default open below then reports its
    // own error.
    if (platform::fileSystem().info(path, true, entry) == 0 && entry.kind != platform::FileKind::File) {
        if (!isInput) fftrimLog(LogLevel::Warning, "Refused to open %s: not a regular file.", url);
        return entry.kind == platform::FileKind::Folder ? AVERROR(EISDIR) : AVERROR(EPERM);
    }
    // g_defaultIoOpen was taken from a fresh context before this function was installed, so it is
    // never null here.
    const int opened = g_defaultIoOpen(context, pb, url, flags, options);
    // Only successful opens are recorded, and only when the context carries its trimmer in opaque.
    if (opened >= 0 && context->opaque) static_cast<Base*>(context->opaque)->openedInputFiles.push_back(path);
    return opened;
}

// Colour description of a video stream, which probing may lose.
struct ColourDescription {
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
    AVChromaLocation chromaLocation = AVCHROMA_LOC_UNSPECIFIED;
};

// Attached pictures such as cover art are video streams too, but are left out.
bool isPictureStream(const AVStream* stream) {
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

bool sameFileOnDisk(const char* first, const char* second) {
    return isSameFile(qvUtf8String(first), qvUtf8String(second));
}

// The output's folder: the path without its last component and the separators before it.
std::string outputFolderOf(const std::string& path) {
    // Examples: "a/b//c.mov" gives "a/b", "/c.mov" gives "/", and "c.mov" gives an empty folder.
    const size_t last = path.find_last_of("/\\");
    if (last == std::string::npos) return {};
    const size_t end = path.find_last_not_of("/\\", last);
    return end == std::string::npos ? path.substr(0, 1) : path.substr(0, end + 1);
}

// After the muxer refused a header as invalid data: audio codec tags it may not know are cleared.
void clearAudioCodecTags(std::vector<std::unique_ptr<StreamProcessor::Base>>& processors) {
    // Null processors are dropped streams and are skipped.
    for (auto& processor : processors) {
        if (!processor || processor->outputStream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO ||
            processor->outputStream->codecpar->codec_tag == 0)
            continue;
        fftrimLog(LogLevel::Warning, "Cleaning codec_tag in stream %i to get rid of incompatible tag.",
                  processor->inputStream->index);
        processor->outputStream->codecpar->codec_tag = 0;
    }
}

struct DictionaryHolder {
    AVDictionary* dictionary = nullptr;
    // Frees the dictionary on every exit, including throws; av_dict_free accepts a null
    // dictionary.
    ~DictionaryHolder() { av_dict_free(&dictionary); }
};

}  // namespace

// Frees whatever an unfinished render left open.
Base::~Base() { cleanup(); }

// The base implementations only throw: each mode must override these three steps.
void Base::initializeParameters() { throw fftrim::Exception("initializeParameters on Trimmer base Class"); }

std::unique_ptr<StreamProcessor::Base> Base::newStreamProcessor(AVStream*) {
    throw fftrim::Exception("newStreamProcessor on Trimmer base Class");
}

void Base::checkTimeBaseConsistencyBetweenStreams() {
    throw fftrim::Exception("checkTimeBaseConsistencyBetweenStreams on Trimmer base Class");
}

// Opens the input at most once per attempt: inputContext must be null, and cleanup sets it back to
// null.
void Base::openAndParseInputFile() {
    if (!inputFile) throw fftrim::Exception("Input file is not set.");
    if (inputContext)
        throw fftrim::Exception2(__FILE__, __LINE__, "Trimmer::Base::openAndParseInputFile",
                                 "AVFormatContext is not NULL.");

    AVFormatContext* context = avformat_alloc_context();
    if (!context) throw std::bad_alloc();
    // The default io_open is the same for every context, so the first one seen is kept.
    if (!g_defaultIoOpen) g_defaultIoOpen = context->io_open;
    context->io_open = openRegularFilesOnly;
    context->opaque = this;
    // Cleared so that the refusal of outputs sees only the files this open reaches.
    openedInputFiles.clear();

    DictionaryHolder options;
    // These MOV demuxer options let data references be followed as absolute paths, which
    // openRegularFilesOnly still filters; the whitelist limits nested opens to the file protocol.
    av_dict_set(&options.dictionary, "enable_drefs", "1", 0);
    av_dict_set(&options.dictionary, "use_absolute_path", "1", 0);
    av_dict_set(&options.dictionary, "protocol_whitelist", "file", 0);
    // A playlist or file list makes its demuxer open further files, itself included: an output
    // could be one of them, and a list that names itself grows without end.
    if (const char* format = formatOpeningFurtherFiles(inputFile)) {
        // The context has not been handed to FFmpeg yet, so it is freed here.
        avformat_free_context(context);
        throw fftrim::Exception("Input file %s is refused: the %s format opens further files.", inputFile, format);
    }
    // On failure FFmpeg frees the context.
    const int opened = avformat_open_input(&context, inputFile, nullptr, &options.dictionary);
    // inputContext stays null, as FFmpeg already freed the context.
    if (opened < 0) throw fftrim::Exception(opened, "avformat_open_input() on input file %s", inputFile);
    inputContext = context;
    // Checked again on the demuxer actually chosen, which may differ from what the name suggested;
    // from here cleanup frees the context.
    if (opensFurtherFiles(inputContext->iformat->name))
        throw fftrim::Exception("Input file %s is refused: the %s format opens further files.", inputFile,
                                inputContext->iformat->name);

    // The loop keeps the values of the last picture stream, before probing can change them.
    ColourDescription remembered;
    for (unsigned i = 0; i < inputContext->nb_streams; ++i) {
        const AVStream* stream = inputContext->streams[i];
        if (!isPictureStream(stream)) continue;
        const AVCodecParameters* parameters = stream->codecpar;
        remembered.primaries = parameters->color_primaries;
        remembered.transfer = parameters->color_trc;
        remembered.range = parameters->color_range;
        remembered.space = parameters->color_space;
        remembered.chromaLocation = parameters->chroma_location;
    }

    const int probed = avformat_find_stream_info(inputContext, nullptr);
    if (probed < 0) throw fftrim::Exception(probed, "avformat_find_stream_info()");

    // Only the first picture stream gets the values back, because of the break below.
    for (unsigned i = 0; i < inputContext->nb_streams; ++i) {
        AVStream* stream = inputContext->streams[i];
        if (!isPictureStream(stream)) continue;
        AVCodecParameters* parameters = stream->codecpar;
        if (parameters->color_primaries == AVCOL_PRI_UNSPECIFIED) parameters->color_primaries = remembered.primaries;
        if (parameters->color_trc == AVCOL_TRC_UNSPECIFIED) parameters->color_trc = remembered.transfer;
        if (parameters->color_space == AVCOL_SPC_UNSPECIFIED) parameters->color_space = remembered.space;
        // Unlike the fields around it, a remembered range replaces the probed one even when
        // probing set one.
        if (remembered.range != AVCOL_RANGE_UNSPECIFIED) parameters->color_range = remembered.range;
        if (parameters->chroma_location == AVCHROMA_LOC_UNSPECIFIED)
            parameters->chroma_location = remembered.chromaLocation;
        break;
    }
}

// Builds the output: folder, refusals, muxer context, stream processors, timecodes, file and
// header, in that order; processors must exist before the header, and the file before it is
// written.
void Base::intitializeOutputStreams() {
    if (!outputFile) throw fftrim::Exception("Output file is not set.");
    // The refusals look at the output through its folders as the open will ("new/../input.mov"
    // is the input once "new" exists); a refused output takes them away again (see Render).
    makeOutputFolder();
    refuseOutputOverKnownFiles();
    // The muxer is chosen from the output file's name alone.
    const AVOutputFormat* format = av_guess_format(nullptr, outputFile, nullptr);
    if (!format) throw fftrim::Exception2(__FILE__, __LINE__, kOutputStreamsFunction, "av_guess_format()");
    const int allocated = avformat_alloc_output_context2(&outputContext, format, nullptr, outputFile);
    if (allocated < 0)
        throw fftrim::Exception2(__FILE__, __LINE__, kOutputStreamsFunction, allocated,
                                 "avformat_alloc_output_context2()");

    // The family flags come from the extensions the input demuxer claims, not from the input
    // file's name.
    const char* inputExtensions = inputContext->iformat->extensions;
    const bool movFamily = av_match_ext(".mov", inputExtensions) != 0;
    const bool mp4Family = av_match_ext(".mp4", inputExtensions) != 0;
    const bool mxfInput = std::strcmp(inputContext->iformat->name, "mxf") == 0;
    // The result says whether the metadata needs the MOV muxer's use_metadata_tags flag below.
    const bool quickTimeKeys = copyContainerMetadata(inputContext->metadata, &outputContext->metadata);
    createStreamProcessors();
    setOutputTimecodes(mxfInput || mxfToMov || movFamily || mp4Family);
    openOutputFile();

    DictionaryHolder muxerOptions;
    if (quickTimeKeys && movFamily) av_dict_set(&muxerOptions.dictionary, "movflags", "use_metadata_tags", 0);
    if (movFamily || mp4Family) {
        if (const AVDictionaryEntry* brand =
                av_dict_get(inputContext->metadata, "major_brand", nullptr, AV_DICT_MATCH_CASE))
            av_dict_set(&muxerOptions.dictionary, "brand", brand->value, 0);
    }
    // Only a retry after a refused header clears audio codec tags; the first attempt keeps them.
    const bool headerRefusedBefore = std::any_of(restartErrors.begin(), restartErrors.end(), [](const RestartError& e) {
        return e.code == RestartError::kInvalidHeader;
    });
    if (headerRefusedBefore) clearAudioCodecTags(streamProcessors);
    writeOutputHeader(&muxerOptions.dictionary);
}

// Throws when the output would be the input, the response file, any file the demuxer opened, or a
// file runFiles refuses; without runFiles the last check uses a default-constructed result.
void Base::refuseOutputOverKnownFiles() {
    if (sameFileOnDisk(inputFile, outputFile)) throw fftrim::Exception("Output file %s is the input file.", outputFile);
    if (responseFile && sameFileOnDisk(responseFile, outputFile))
        throw fftrim::Exception("Output file %s is the response file.", outputFile);
    for (const std::string& opened : openedInputFiles) {
        if (sameFileOnDisk(opened.c_str(), outputFile))
            throw fftrim::Exception("Output file %s is a file that the input refers to.", outputFile);
    }
    if (const QvResult refused = runFiles ? runFiles->checkWrite(outputFile, "Output file") : QvResult();
        refused.error) {
        if (refused.is(QvErrorKind::Refused))
            throw fftrim::Exception("Output file %s is the request file or an input of another request.", outputFile);
        throw fftrim::Exception("Output file %s cannot be written.", outputFile);
    }
}

// One slot per input stream, so a packet's stream_index selects its processor directly.
void Base::createStreamProcessors() {
    streamProcessors.clear();
    streamProcessors.resize(inputContext->nb_streams);
    for (unsigned i = 0; i < inputContext->nb_streams; ++i) {
        AVStream* stream = inputContext->streams[i];
        streamProcessors[i] = newStreamProcessor(stream);
        if (streamProcessors[i]) continue;
        // A dropped stream is discarded in the demuxer, so its packets need not be routed.
        stream->discard = AVDISCARD_ALL;
        // The main stream drives the trim and must never be dropped.
        if (static_cast<int>(i) == mainStreamIndex)
            throw fftrim::Exception("MainStreamIndex is a non-supported stream: %i.", mainStreamIndex);
    }
}

void Base::makeOutputFolder() {
    const std::string folder = outputFolderOf(outputFile);
    if (folder.empty()) return;
    platform::FileInfo existing;
    // An existing folder is used as it is; only a missing one is created.
    if (platform::fileSystem().info(folder, true, existing) == 0) return;
    logToFFmpeg(LogLevel::Info, "Creating Parent Dir as it does not exist : %s", folder.c_str());
    // Each folder created is recorded in madeFolders, so that Render can keep them on success or
    // remove them on failure.
    if (const QvResult made = makeMissingFolders(folder, madeFolders); made.error) {
        const int error = made.systemError();
        fftrimLog(LogLevel::Error, "Failed to create output folder %s: %s", folder.c_str(),
                  platform::errorText(error).c_str());
        // As any file-system failure, this ends the run.
        throw std::filesystem::filesystem_error("Failed to create output folder", folder,
                                                std::error_code(error, std::generic_category()));
    }
}

void Base::openOutputFile() {
    // Output goes to a plain file beside the one the request names, and takes its place only
    // when the trim succeeded. Formats that write files of their own need no opened file.
    if (outputContext->oformat->flags & AVFMT_NOFILE) return;
    mediaOutput = std::make_unique<MediaOutput>(outputFile);
    const int opened = mediaOutput->open();
    if (opened < 0) throw fftrim::Exception(opened, "avio_open() on file %s.", outputFile);
    // The context only borrows the I/O context; mediaOutput owns it, which is why cleanup clears
    // pb before freeing the context.
    outputContext->pb = mediaOutput->context();
    // The file is read only once complete: the buffer goes out when full, not after every packet.
    outputContext->flush_packets = 0;
}

// An invalid-data refusal becomes a RestartError, so Render retries once with audio codec tags
// cleared.
void Base::writeOutputHeader(AVDictionary** muxerOptions) {
    const int written = avformat_write_header(outputContext, muxerOptions);
    if (written == AVERROR_INVALIDDATA) throw RestartError{RestartError::kInvalidHeader, avErrorText(written)};
    if (written < 0)
        throw fftrim::Exception2(__FILE__, __LINE__, kOutputStreamsFunction, written, "avformat_write_header()");
    // The muxer may change output time bases while writing the header, so the scale is taken only
    // now: input 1/48000 to output 1/1000 gives 1/48000 × 1000 = 0.0208, turning PTS 48000 into
    // 1000.
    for (auto& processor : streamProcessors) {
        if (!processor) continue;
        const AVRational in = processor->inputStream->time_base;
        const AVRational out = processor->outputStream->time_base;
        processor->timeScale =
            in.num == out.num && in.den == out.den ? 1.0 : static_cast<double>(in.num) / in.den * out.den / out.num;
    }
}

AVStream* Base::newOutStream(AVStream* inputStream) {
    AVStream* output = avformat_new_stream(outputContext, nullptr);
    if (!output)
        throw fftrim::Exception2(__FILE__, __LINE__, "Trimmer::Base::newOutStream",
                                 "avformat_new_stream() for stream %i.", inputStream->index);
    // Codec parameters and timing are copied so the stream copy keeps the input's timestamps.
    const int copied = avcodec_parameters_copy(output->codecpar, inputStream->codecpar);
    if (copied < 0)
        throw fftrim::Exception2(__FILE__, __LINE__, "Trimmer::Base::newOutStream", copied,
                                 "avcodec_parameters_copy() for stream %i.", inputStream->index);
    output->time_base = inputStream->time_base;
    output->avg_frame_rate = inputStream->avg_frame_rate;
    output->r_frame_rate = inputStream->r_frame_rate;
    return output;
}

// A kept stream also takes the input stream's metadata and, when converting MXF to MOV, the
// default disposition.
AVStream* Base::newKeptOutStream(AVStream* inputStream) {
    AVStream* output = newOutStream(inputStream);
    copyContainerMetadata(inputStream->metadata, &output->metadata);
    applyMxfRule(inputStream, output);
    return output;
}

std::unique_ptr<StreamProcessor::Base> Base::dropUnsupportedStream(int index) {
    if (failOnUnsupportedStream)
        throw fftrim::Exception("Input file contains stream %i which is not supported.", index);
    fftrimLog(LogLevel::Warning, "Input file contains stream %i which is not supported. The stream will be dropped.",
              index);
    return nullptr;
}

// When converting MXF to MOV, an input stream already marked default stops the run; otherwise
// every kept stream is marked default.
void Base::applyMxfRule(const AVStream* inputStream, AVStream* outputStream) {
    if (!mxfToMov) return;
    if (inputStream->disposition & AV_DISPOSITION_DEFAULT)
        throw fftrim::Exception2(__FILE__, __LINE__, "Trimmer::Base::newStreamProcessor",
                                 "FFtrim Error : Input MXF have default Audio Streams - We need to check "
                                 "this scenario and need sample !");
    outputStream->disposition |= AV_DISPOSITION_DEFAULT;
}

// Checks the settings before opening, then the main index against the streams found;
// wrongTypeFormat must take the index as its one %i.
void Base::openInputForTrim(int mainType, const char* wrongTypeFormat) {
    if (!inputFile) throw fftrim::Exception("Input file is not set.");
    if (mainStreamIndex < 0) throw fftrim::Exception("MainStreamIndex is not set.");
    if (!outputFile) throw fftrim::Exception("Output file is not set.");
    openAndParseInputFile();
    const int count = static_cast<int>(inputContext->nb_streams);
    if (mainStreamIndex >= count)
        throw fftrim::Exception("MainStreamIndex %i is out of stream range %i.", mainStreamIndex, count);
    if (inputContext->streams[mainStreamIndex]->codecpar->codec_type != mainType)
        throw fftrim::Exception(wrongTypeFormat, mainStreamIndex);
}

// A positive end is converted; 0 means an open end, which becomes the main stream's duration when
// it is known and nonzero, and INT64_MAX − 1 otherwise.
int64_t Base::endPtsFor(double endSeconds) const {
    const AVStream* main = inputContext->streams[mainStreamIndex];
    if (endSeconds > 0) return secondsToStreamTime(main, endSeconds, false);
    if (main->duration != 0 && main->duration != AV_NOPTS_VALUE) return main->duration;
    return INT64_MAX - 1;
}

bool Base::isMovFamilyInput() const {
    const char* extensions = inputContext->iformat->extensions;
    return av_match_ext(".mov", extensions) != 0 || av_match_ext(".mp4", extensions) != 0;
}

TrimWindow Base::trimWindow() const { return TrimWindow{mainStreamIndex, trimStartSeconds, trimEndSeconds}; }

// result is set again on each pass, as cleanup between attempts does not keep it.
void Base::Render(cJSON* resultObject) {
    for (;;) {
        result = resultObject;
        try {
            renderAttempt();
            keepFoldersMade(madeFolders);
            return;
        } catch (const RestartError& error) {
            cleanup();
            for (const RestartError& earlier : restartErrors) {
                // Each kind of restart error is allowed once; meeting the same kind again means
                // the retry did not help, and the run fails.
                if (earlier.code == error.code)
                    throw fftrim::Exception2(__FILE__, __LINE__, "Trimmer::Base::Render",
                                             "Error could not be alleviated: %s. Current error: %s",
                                             earlier.description.c_str(), error.description.c_str());
            }
            restartErrors.push_back(error);
            fftrimLog(LogLevel::Warning, "Trying to fix: %s", error.description.c_str());
        } catch (...) {
            // Any other failure frees everything and removes the folders made, then passes the
            // exception on.
            cleanup();
            // A request that made no output leaves no folder made for it either.
            removeFoldersMade(madeFolders);
            throw;
        }
    }
}

// Must run in this order: the parameters give the trim timestamps that the output and the seek
// use, and flush writes the trailer before the check and the commit.
void Base::renderAttempt() {
    initializeParameters();
    checkTimeBaseConsistencyBetweenStreams();
    intitializeOutputStreams();
    seekToTrimStart();
    // Progress 0 is reported only once the output header is written.
    if (fftrimProgressFunction) fftrimProgressFunction(1, 0.0f);
    readAndRoute();
    flush();
    // A window that lies past the end of the main stream writes a file without it: that is no
    // trim, and the request must not look like a success.
    const StreamProcessor::Base* main =
        mainStreamIndex >= 0 && static_cast<size_t>(mainStreamIndex) < streamProcessors.size()
            ? streamProcessors[mainStreamIndex].get()
            : nullptr;
    const bool mainStreamEmpty = main && main->packetsWritten == 0;
    // Thrown before the commit, so the uncommitted output is removed by cleanup.
    if (mainStreamEmpty)
        throw fftrim::Exception("The trim window holds no packet of the main stream %i.", mainStreamIndex);
    if (mediaOutput) {
        const int committed = mediaOutput->commit();
        if (committed < 0) throw fftrim::Exception(committed, "avio_closep() on file %s.", outputFile);
    }
    // Freed here after the commit, so the next pass or the destructor finds nothing open.
    cleanup();
    if (fftrimProgressFunction) fftrimProgressFunction(1, 1.0f);
}

// Seeks back to the keyframe at or before the start; a failed seek to 0 is tried once more without
// the backward flag.
void Base::seekToTrimStart() {
    int sought = av_seek_frame(inputContext, mainStreamIndex, trimStartPts, AVSEEK_FLAG_BACKWARD);
    if (sought < 0 && trimStartPts == 0) sought = av_seek_frame(inputContext, mainStreamIndex, 0, 0);
    if (sought < 0)
        throw fftrim::Exception2(__FILE__, __LINE__, "Trimmer::Base::Render", sought,
                                 "av_seek_frame() on stream %i, timestamp %" PRId64, mainStreamIndex, trimStartPts);
}

void Base::readAndRoute() {
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    if (!packet) throw std::bad_alloc();
    // In floating point: an open end is the largest timestamp, and the span must not wrap.
    const float span = static_cast<float>(static_cast<double>(trimEndPts) - trimStartPts + 1.0);
    // Only packets of the main stream with a timestamp move the progress.
    const auto reportWritten = [&](int index, int64_t pts) {
        if (index == mainStreamIndex && pts != AV_NOPTS_VALUE && fftrimProgressFunction)
            fftrimProgressFunction(
                1, static_cast<float>(static_cast<double>(pts) - static_cast<double>(trimStartPts)) / span);
    };
    // av_read_frame's answer: true for a packet, false at the end of the file; throws on errors.
    const auto readOutcome = [](int read) {
        if (read < 0 && read != AVERROR_EOF)
            throw fftrim::Exception2(__FILE__, __LINE__, "Trimmer::Base::Render", read, "av_read_frame()");
        return read >= 0;
    };

    // The input is read beside the routing: the packets, and the messages of their reads, reach
    // this thread in the order read.
    AVFormatContext* const input = inputContext;
    PacketReadAhead reads([input](AVPacket* into) { return av_read_frame(input, into); });

    if (PacketPipeline::hasAudio(streamProcessors)) {
        // The audio is decoded and encoded beside the reading and copying of the other streams.
        PacketPipeline pipeline(streamProcessors, result, reportWritten);
        int read = 0;
        // Reading stops at the first negative read, end of file included, or when the pipeline
        // wants no more.
        while (pipeline.wantsMore()) {
            read = reads.next(packet.get());
            if (read < 0) break;
            pipeline.route(packet.get());
        }
        // What was read before a failed read is written first, as it was without the worker.
        pipeline.finish();
        // Thrown only after finish, so a read error still ends with all earlier packets written.
        readOutcome(read);
        return;
    }

    const auto active = [](const std::unique_ptr<StreamProcessor::Base>& processor) {
        return processor && processor->state == StreamProcessor::Base::kActive;
    };
    // Stops once no processor is active any longer, or at end of file; a read error throws.
    while (std::any_of(streamProcessors.begin(), streamProcessors.end(), active) &&
           readOutcome(reads.next(packet.get()))) {
        const int index = packet->stream_index;
        StreamProcessor::Base* processor =
            index >= 0 && index < static_cast<int>(streamProcessors.size()) ? streamProcessors[index].get() : nullptr;
        // Taken before the unref below clears the packet.
        const int64_t pts = packet->pts;
        const bool written = processor && processor->outputPacket(packet.get());
        // Every packet is unreferenced, written or not, so the buffer can be reused by the next
        // read.
        av_packet_unref(packet.get());
        if (written) reportWritten(index, pts);
    }
}

// Processors flush what they hold before the trailer closes the container; without an output
// context no trailer is written.
void Base::flush() {
    for (auto& processor : streamProcessors) {
        if (processor) processor->Flush();
    }
    if (!outputContext) return;
    const int written = av_write_trailer(outputContext);
    if (written < 0)
        throw fftrim::Exception2(__FILE__, __LINE__, "Trimmer::Base::flush", written, "av_write_trailer()");
}

// Two separate try blocks: a failure while freeing the output is reported and skips the rest, and
// a failure while freeing the input side is reported; nothing leaves this function.
void Base::cleanup() noexcept {
    try {
        if (outputContext) {
            // The output file belongs to mediaOutput: an output not committed yet is removed.
            if (mediaOutput) outputContext->pb = nullptr;
            avformat_free_context(outputContext);
            outputContext = nullptr;
        }
        // Resetting mediaOutput discards an output that was not committed.
        mediaOutput.reset();
    } catch (...) {
        fftrim::reportCurrentException(__FILE__, __LINE__, "Trimmer::Base::cleanup");
        return;
    }
    try {
        for (auto& processor : streamProcessors) {
            if (!processor) continue;
            processor->Close();
            processor.reset();
        }
        streamProcessors.clear();
        // avformat_close_input takes a null context and leaves inputContext null, so cleanup can
        // run again.
        avformat_close_input(&inputContext);
        av_freep(&timecode);
    } catch (...) {
        fftrim::reportCurrentException(__FILE__, __LINE__, "Trimmer::Base::cleanup");
    }
}

// With an index given, it is kept only if that stream is of the wanted type; without one, the
// first stream of that type is chosen and each further one logs moreThanOne. onOtherStream is
// called for every stream of another type. On failure an error is logged and mainStreamIndex is
// left as it was.
bool Base::chooseMainStream(AVMediaType wanted, const MainStreamTexts& texts,
                            const std::function<void(AVMediaType)>& onOtherStream) {
    const bool givenIndex = mainStreamIndex >= 0;
    int chosen = -1;
    for (unsigned i = 0; i < inputContext->nb_streams; ++i) {
        const AVMediaType type = inputContext->streams[i]->codecpar->codec_type;
        if (type != wanted) {
            if (onOtherStream) onOtherStream(type);
            continue;
        }
        const int index = static_cast<int>(i);
        if (givenIndex ? index == mainStreamIndex : chosen < 0)
            chosen = index;
        else if (!givenIndex)
            fftrimLog(LogLevel::Warning, "%s", texts.moreThanOne);
    }
    if (chosen < 0) {
        if (givenIndex)
            fftrimLog(LogLevel::Error, texts.notPointing, mainStreamIndex);
        else
            fftrimLog(LogLevel::Error, "%s", texts.noneFound);
        return false;
    }
    mainStreamIndex = chosen;
    return true;
}

}  // namespace Trimmer

// Example: PTS 48000 in time base 1/48000 gives 1.0 second.
double ptsToSeconds(int64_t pts, AVRational timeBase) { return static_cast<double>(pts) * timeBase.num / timeBase.den; }

// Returns the seconds in stream time base units; with warnShift, logs when the rounded value lies
// more than 1 ms from the exact one, e.g. 0.1 s in 1/25 is 2.5 units, and either 2 or 3 moves the
// stream by 0.02 s.
int64_t secondsToStreamTime(const AVStream* stream, double seconds, bool warnShift) {
    const AVRational tb = stream->time_base;
    const double t = seconds * tb.den / tb.num;
    const int64_t rounded = secondsToTimeBase(seconds, tb.num, tb.den);
    if (warnShift) {
        const double shift = (static_cast<double>(rounded) - t) * tb.num / tb.den;
        if (std::fabs(shift) > 0.001)
            fftrimLog(LogLevel::Error,
                      "Time %f seconds cannot be expressed in time_base %i/%i of stream %i. Hence "
                      "the stream will be shifted for %.17g seconds.",
                      seconds, tb.num, tb.den, stream->index, shift);
    }
    return rounded;
}
