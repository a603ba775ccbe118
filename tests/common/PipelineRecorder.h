// Records every pipeline run of the process while it lives: which source,
// which rule, and the bytes each run gave, so a test can tell that a host
// went through RunPipeline and wrote what it returned.
#pragma once

#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "convert/Pipeline.h"

namespace vxtest {

class PipelineRecorder : public vx::IPipelineObserver {
public:
    struct Run {
        vx::TPictureSource::TKind Kind = vx::TPictureSource::TKind::File;
        std::string Path;
        int Reader = vx::kReaderLists;
        vx::TScalingPath Rule = vx::TScalingPath::Convert;
        vx::TResizeMode Mode = vx::TResizeMode::Percent;
        int ReadWidth = 0, ReadHeight = 0;
        bool Whole = true;
        int BandRows = 0;
        bool TwoThreads = false;
        std::vector<std::uint8_t> Bytes;  // returned, or sent to the run's Write as they came
        bool Written = false;             // sent to the run's Write
        bool Encoded = false;
    };
    PipelineRecorder() { previous_ = vx::SetPipelineObserver(this); }
    ~PipelineRecorder() override { vx::SetPipelineObserver(previous_); }
    PipelineRecorder(const PipelineRecorder&) = delete;
    PipelineRecorder& operator=(const PipelineRecorder&) = delete;

    // Runs in the order they started; a parallel batch starts them in any order.
    std::vector<Run> Runs() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return runs_;
    }

private:
    // One thread runs one pipeline at a time: its own last run is the one
    // that reads and encodes.
    Run& Mine() {
        for (std::size_t i = runs_.size(); i-- > 0;)
            if (threads_[i] == std::this_thread::get_id()) return runs_[i];
        return runs_.back();
    }
    void Started(const vx::TPipeline& p) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Run run;
        run.Kind = p.Source.Kind;
        run.Path = p.Source.Path;
        run.Reader = p.Source.Reader;
        run.Rule = p.Rule;
        run.Mode = p.Output.Resize.Mode;
        run.TwoThreads = p.TwoThreads;
        runs_.push_back(std::move(run));
        threads_.push_back(std::this_thread::get_id());
    }
    void Read(int width, int height, bool whole, int bandRows) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Mine().ReadWidth = width;
        Mine().ReadHeight = height;
        Mine().Whole = whole;
        Mine().BandRows = bandRows;
    }
    void Encoded(const vx::TJpegOutput& out) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!out.Written) Mine().Bytes = out.Bytes;
        Mine().Written = out.Written;
        Mine().Encoded = true;
    }
    void Wrote(const std::uint8_t* data, std::size_t size) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Mine().Bytes.insert(Mine().Bytes.end(), data, data + size);
    }

    mutable std::mutex mutex_;
    std::vector<Run> runs_;
    std::vector<std::thread::id> threads_;
    vx::IPipelineObserver* previous_ = nullptr;
};

}  // namespace vxtest
