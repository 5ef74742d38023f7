#pragma once
// The trimming tool's main routine: reads the request file, runs every request, rewrites the
// response file after each one and prints progress lines on standard output.

#include <cstdint>
#include <functional>
#include <string>

// Runs the tool. responsePath may be null when the request file names "OutputJsonFile".
// Always returns 0: failures are reported in the response file and FFmpeg's log.
int fftrimMain(const char* requestPath, const char* responsePath);

// Turns the (stage, fraction) reports of one run into throttled progress lines.
class ProgressPrinter {
public:
    using Clock = std::function<int64_t()>;                  // wall clock in milliseconds
    using Output = std::function<void(const std::string&)>;  // receives one whole line

    ProgressPrinter(int count, Clock clock, Output output);

    // Stage 0: a first pass of the request (90% of its share); stage 1: its main pass.
    void report(int stage, float fraction);
    // Moves on to the next request.
    void nextRequest();
    // After the last request: a final line unless 100% was already printed.
    void finish();

    int count;
    int index = 0;
    int64_t interval = 40;
    int64_t nextPrintTime = 0;
    float progress = 0.0f;
    int scale = 100;
    bool started = false;
    float firstStageShare = 0.9f;

private:
    void print();

    Clock clock_;
    Output output_;
};

// The progress line for a request index and a percentage.
std::string progressLine(int index, int percent);
