#include "video/ViewerHold.h"

#include "video/StreamDecoder.h"

ViewerHold::ViewerHold(std::shared_ptr<StreamDecoder> decoder, bool viewer)
    : decoder(std::move(decoder)), viewer(viewer)
{
    if (viewer)
        this->decoder->viewers.fetch_add(1);
}

ViewerHold::~ViewerHold()
{
    // The count drops before the reference does, so a decoder never sees a
    // viewer that no longer holds it.
    if (viewer)
        decoder->viewers.fetch_sub(1);
}
