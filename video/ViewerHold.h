#pragma once

#include <memory>

class StreamDecoder;

// One holder's share of a decoder handed out by StreamManager::acquire. While
// it exists it keeps the decoder alive and, when it counts as a viewer, adds 1
// to the decoder's viewers (video is decoded only while someone views).
// May be destroyed on any thread.
class ViewerHold {
public:
    ViewerHold(std::shared_ptr<StreamDecoder> decoder, bool viewer);
    ~ViewerHold();
    ViewerHold(const ViewerHold &) = delete;
    ViewerHold &operator=(const ViewerHold &) = delete;

    const std::shared_ptr<StreamDecoder> decoder;
    const bool viewer;
};
