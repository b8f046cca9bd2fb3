#pragma once
// A plain model of cutting a byte stream into control frames, to hold the real cutters
// against: frames follow each other, each as long as its header's headerSize + bodySize
// (added unsigned); the model stops at the first header whose length the cutter must
// not accept and at an incomplete frame.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "control/ControlFrame.h"

namespace fuzz {

struct FrameCut {
    std::vector<std::vector<std::uint8_t>> frames;   // whole frames, in order
    std::size_t taken = 0;                           // frames taken from the stream
    bool stopped = false;                            // a header the cutter refuses
    std::uint32_t stopLength = 0;                    // that header's frame length
    std::size_t leftover = 0;                        // bytes after the last frame taken
};

// refuse(length): the cutter ends the connection at this header. keep(length): a frame
// taken from the stream is handed on (the agent's queue drops over-long ones).
inline FrameCut cutFrames(std::span<const std::uint8_t> stream, const std::function<bool(std::uint32_t)>& refuse,
                          const std::function<bool(std::uint32_t)>& keep) {
    FrameCut cut;
    std::size_t at = 0;
    while (stream.size() - at >= static_cast<std::size_t>(frame::kHeaderSize)) {
        std::uint32_t length = frame::frameLength(stream.data() + at);
        if (refuse(length)) {
            cut.stopped = true;
            cut.stopLength = length;
            break;
        }
        if (stream.size() - at < length) break;
        ++cut.taken;
        if (keep(length)) cut.frames.emplace_back(stream.data() + at, stream.data() + at + length);
        at += length;
    }
    cut.leftover = stream.size() - at;
    return cut;
}

}  // namespace fuzz
