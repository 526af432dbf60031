#include "web/module/run_capture.h"

#include <memory>

#include "roundtrip/run_console.h"
#include "web/module/js_calls.h"

namespace {

// The page's progress of one piece of work: the count as it goes, and the
// last call told the page again when the work ends so that it sees the end.
class SinkProgress final : public RunProgress {
public:
    SinkProgress(emscripten::val sink, uint64_t total) : sink_(std::move(sink)), total_(total)
    {
        JsSinkProgress(sink_, 0, total_);
    }
    ~SinkProgress() override { JsSinkProgress(sink_, done_, total_); }
    void Advance(uint64_t done) override
    {
        done_ += done;
        // Every step would cost a call into the page per entry.
        if (done_ - told_ >= kStep || done_ == total_) {
            told_ = done_;
            JsSinkProgress(sink_, done_, total_);
        }
    }
    void Clear() override {}

private:
    static constexpr uint64_t kStep = 256;
    emscripten::val sink_;
    uint64_t total_;
    uint64_t done_ = 0;
    uint64_t told_ = 0;
};

}  // namespace

RunCapture::RunCapture(emscripten::val sink) : sink_(std::move(sink))
{
    const bool hasSink = JsIsObject(sink_);
    RunConsole console;
    console.complain = [this](const std::string &message) { complaints_.push_back(message); };
    console.say = [this](const std::string &line) { report_.push_back(line); };
    console.interrupted = [this, hasSink]() -> bool { return hasSink && JsSinkCancelled(sink_); };
    console.progress = [this, hasSink](const std::string &, uint64_t total,
                                       const std::string &) -> std::unique_ptr<RunProgress> {
        if (!hasSink)
            return nullptr;
        return std::make_unique<SinkProgress>(sink_, total);
    };
    SetRunConsole(std::move(console));
}

RunCapture::~RunCapture() { SetRunConsole(RunConsole{}); }

emscripten::val StringArray(const std::vector<std::string> &lines)
{
    emscripten::val array = emscripten::val::array();
    for (const std::string &line : lines)
        array.call<void>("push", emscripten::val(line));
    return array;
}

emscripten::val RunCapture::ComplaintsArray() const { return StringArray(complaints_); }
emscripten::val RunCapture::ReportArray() const { return StringArray(report_); }
