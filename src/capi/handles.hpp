// The C interface's opaque handles: the engine's frame and block under the names the public
// header gives them. A handle is created only here, in the exports, from a frame or block the
// engine returned by value; the engine itself never sees the handle types.
#pragma once

#include <utility>

#include "core/frame.hpp"
#include "tolmek.h"

struct HyperBlockManager final : tolmek::Frame {
  HyperBlockManager() = default;
  explicit HyperBlockManager(tolmek::Frame frame) : Frame(std::move(frame)) {}
};

struct HyperBlock final : tolmek::Block {
  HyperBlock() = default;
  explicit HyperBlock(tolmek::Block block) : Block(std::move(block)) {}
};

namespace tolmek {

// A new handle owning the frame; the caller (the host) releases it with tolmek_free_manager.
inline HyperBlockManager* new_frame_handle(Frame frame) {
  return new HyperBlockManager(std::move(frame));
}

// The same for a frame that may have failed: null when it did (its message already printed).
inline HyperBlockManager* new_frame_handle(Result<Frame> frame) {
  return frame ? new_frame_handle(std::move(*frame)) : nullptr;
}

}  // namespace tolmek
