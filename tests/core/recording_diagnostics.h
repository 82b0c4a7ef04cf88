#pragma once
// A Diagnostics that keeps what is written to each channel, for tests.
#include <mutex>
#include <string>
#include <vector>

#include "platform/diagnostics.h"

class recordingDiagnostics : public platform::Diagnostics {
public:
    void out(std::string_view text) override {
        std::lock_guard guard(lock);
        outText.append(text);
        inOrder.push_back("out: " + std::string(text));
    }
    void err(std::string_view text) override {
        std::lock_guard guard(lock);
        errText.append(text);
        inOrder.push_back("err: " + std::string(text));
    }
    void log(std::string_view line) override {
        std::lock_guard guard(lock);
        logLines.emplace_back(line);
        inOrder.push_back("log: " + std::string(line));
    }

    std::string outText;
    std::string errText;
    std::vector<std::string> logLines;
    // Every write of all three channels in the order made, each marked "out: ", "err: " or "log: ".
    std::vector<std::string> inOrder;

private:
    std::mutex lock;
};
