#include "video/RtspSeek.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace rtspseek {

bool hasClockOption()
{
    static const bool has = [] {
        const AVInputFormat *rtsp = av_find_input_format("rtsp");
        if (!rtsp || !rtsp->priv_class)
            return false;
        // With AV_OPT_SEARCH_FAKE_OBJ the object is a pointer to the class.
        void *fakeObject = const_cast<AVClass **>(&rtsp->priv_class);
        return av_opt_find(fakeObject, "playback_clock", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
    }();
    return has;
}

} // namespace rtspseek
