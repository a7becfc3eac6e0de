#!/usr/bin/python3
"""RTSP test peer: a GStreamer RTSP server on 127.0.0.1 with fixed test mounts.

Run with Debian's /usr/bin/python3 (it has the gi bindings). Prints
"PORT <n>" on stdout once it listens, "RESTARTED" once the server listens
again after a crash that the supervisor recovered from, and serves until its
lifetime ends, its standard input closes (the test process is gone) or it is
killed.

Mounts: /h264 (640x360 25 fps, key frame every 25), /h264aac (the same with
AAC sound), /hevc (H.265), /auth (H.264 behind Digest auth, user
"admin", password "s3cret"), /audio (AAC only), /h264bframes (H.264 with
B-frames), /h264pcma (H.264 with a 1 kHz G.711 A-law tone), /h264longgop
(/h264 with a key frame every 250 frames), /h264rich (1280x720 noise at
about 8 Mb/s), /h264heavy (1920x1080 noise at about 18 Mb/s). TCP and UDP
transports.

--address picks the loopback address to listen on; each --mount
PATH=LIKE[:tcp|:udp|:mcast] adds a mount at PATH serving what /LIKE serves
(behind the same credentials when LIKE is "auth"), limited to one lower
transport when a suffix is given (":mcast" refuses TCP and unicast UDP).

--recording PATH adds a finite recording mount at PATH (what a recorder's
playback address serves): RECORDING_SECONDS of H.264, then the stream ends.
--recording-file PATH=FILE adds a recording mount at PATH that plays the
H.264 or H.265 of the Matroska FILE in real time and honours a PLAY's range
(a seek).
--clock-jumps PATH=LIKE@AT:BY[,AT:BY...] adds a mount at PATH serving what
/LIKE serves whose RTP clock jumps while it plays: AT seconds into the
session every stream's timestamps move BY seconds (negative: back), the
sequence numbers running on. The mount sends no sender reports, so a client
cannot map the jump away, as with a camera whose encoder restarts.
--log FILE appends every DESCRIBE's full address (query included) to FILE,
one a line.
"""

import argparse
import ctypes
import os
import signal
import subprocess
import sys
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GObject", "2.0")
gi.require_version("GstRtp", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, GObject, Gst, GstRtp, GstRtsp, GstRtspServer  # noqa: E402

USER = "admin"
PASSWORD = "s3cret"
ANON_ROLE = "anonymous"
ADMIN_ROLE = "admin"
PROTECTED = "/auth"
RTCP_INTERVAL_NS = 200 * 1000 * 1000

VIDEO_CAPS = "video/x-raw,width=640,height=360,framerate=25/1"
H264 = (
    f"videotestsrc is-live=true ! {VIDEO_CAPS} ! "
    "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 ! "
    "rtph264pay name=pay0 pt=96 config-interval=1"
)
# A key frame every 10 s: a client that misses the first waits that long.
H264_LONG_GOP = H264.replace("key-int-max=25", "key-int-max=250")
HEVC = (
    f"videotestsrc is-live=true ! {VIDEO_CAPS} ! "
    "x265enc tune=zerolatency speed-preset=ultrafast key-int-max=25 ! "
    "rtph265pay name=pay0 pt=96 config-interval=1"
)

# About 8 Mb/s: noise, which the encoder cannot squeeze below its bitrate.
H264_RICH = (
    "videotestsrc is-live=true pattern=snow ! video/x-raw,width=1280,height=720,framerate=25/1 ! "
    "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bitrate=8000 ! "
    "rtph264pay name=pay0 pt=96 config-interval=1"
)

# About 18 Mb/s: the same noise at 1920x1080, a main stream of a busy
# camera at its highest quality.
H264_HEAVY = (
    "videotestsrc is-live=true pattern=snow ! video/x-raw,width=1920,height=1080,framerate=25/1 ! "
    "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 bitrate=18000 ! "
    "rtph264pay name=pay0 pt=96 config-interval=1"
)

# Not tuned for zero latency: that turns B-frames off.
H264_BFRAMES = (
    f"videotestsrc is-live=true ! {VIDEO_CAPS} ! "
    "x264enc speed-preset=veryfast bframes=2 b-adapt=false key-int-max=25 ! "
    "video/x-h264,profile=main ! "
    "rtph264pay name=pay0 pt=96 config-interval=1"
)
PCMA = (
    "audiotestsrc is-live=true wave=sine freq=1000 ! audioconvert ! audioresample ! "
    "audio/x-raw,rate=8000,channels=1 ! alawenc ! rtppcmapay name=pay1 pt=8"
)


def aac(pay):
    return (
        "audiotestsrc is-live=true wave=sine freq=440 ! audioconvert ! audioresample ! "
        "audio/x-raw,rate=48000,channels=2 ! avenc_aac ! "
        f"rtpmp4gpay name={pay} pt=97"
    )


MOUNTS = {
    "/h264": H264,
    "/h264longgop": H264_LONG_GOP,
    "/h264rich": H264_RICH,
    "/h264heavy": H264_HEAVY,
    "/h264aac": f"{H264} {aac('pay1')}",
    "/hevc": HEVC,
    "/auth": H264,
    "/audio": aac("pay0"),
    "/h264bframes": H264_BFRAMES,
    "/h264pcma": f"{H264} {PCMA}",
}


# Extra mounts that serve what /auth serves, credentials included.
EXTRA_PROTECTED = set()


class MountAuth(GstRtspServer.RTSPAuth):
    """Asks for credentials on the protected mount only.

    Stock RTSPAuth answers a client without credentials either for every
    mount (no default token) or never (a default token), and hides a mount
    its role may not see behind 404; a camera answers 401 with a challenge.
    """

    def do_authenticate(self, ctx):
        ok = GstRtspServer.RTSPAuth.do_authenticate(self, ctx)
        if ctx.uri is not None and (ctx.uri.abspath.startswith(PROTECTED)
                                    or ctx.uri.abspath in EXTRA_PROTECTED):
            token = ctx.token
            role = token.get_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE) if token else None
            return ok and role == ADMIN_ROLE
        return ok


def early_rtcp(factory, media):
    # The first sender report aligns a client's streams; sent at the usual
    # pace it arrives seconds into playing and the client's timestamps jump.
    media.connect("prepared", lambda m: [
        m.get_stream(i).get_rtpsession().set_property("rtcp-min-interval", RTCP_INTERVAL_NS)
        for i in range(m.n_streams())
    ])


def allow(factory, role):
    factory.add_role_from_structure(
        Gst.Structure.new_from_string(
            f"{role}, media.factory.access=(boolean)true, media.factory.construct=(boolean)true"
        )
    )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port")
    parser.add_argument("--lifetime", type=int, default=300, help="seconds before exiting")
    parser.add_argument("--serve", action="store_true", help="run the server itself (no supervisor)")
    parser.add_argument("--address", default="127.0.0.1", help="loopback address to listen on")
    parser.add_argument("--mount", action="append", default=[],
                        help="PATH=LIKE[:tcp|:udp|:mcast]: an extra mount serving what /LIKE serves")
    parser.add_argument("--recording", action="append", default=[],
                        help="PATH: a finite recording mount")
    parser.add_argument("--recording-file", action="append", default=[],
                        help="PATH=FILE: a seekable recording mount playing FILE")
    parser.add_argument("--clock-jumps", action="append", default=[],
                        help="PATH=LIKE@AT:BY[,AT:BY...]: a mount whose RTP clock jumps")
    parser.add_argument("--log", default="", help="file that gets each requested address")
    args = parser.parse_args()
    return serve(args) if args.serve else supervise(args)


def die_with_parent():
    # The supervisor may be killed outright (a test stopping the camera): its
    # server must go with it at once.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def supervise(args):
    """Runs the server in a child and starts it again on the same port when it
    crashes: GStreamer's RTSP server can abort on an internal assertion under
    load, and a test must not lose its camera to that."""
    deadline = time.monotonic() + args.lifetime
    port = args.port
    announced = False
    restarted = False
    child = None

    def stop(*_):
        # A stopped camera is gone at once: the server dies before we exit.
        # Straight to the system: Popen.wait would deadlock on the lock that the
        # interrupted wait in the loop below still holds.
        if child is not None:
            os.kill(child.pid, signal.SIGKILL)
            try:
                os.waitpid(child.pid, 0)
            except ChildProcessError:
                pass
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    while True:
        remaining = int(deadline - time.monotonic()) + 1
        if remaining <= 1:
            return 0
        child = subprocess.Popen(
            [sys.executable, __file__, "--serve", "--port", str(port), "--lifetime", str(remaining),
             "--address", args.address, "--log", args.log] + [f"--mount={m}" for m in args.mount]
            + [f"--recording={r}" for r in args.recording]
            + [f"--recording-file={r}" for r in args.recording_file]
            + [f"--clock-jumps={j}" for j in args.clock_jumps],
            stdout=subprocess.PIPE, text=True, preexec_fn=die_with_parent)
        line = child.stdout.readline()
        if line.startswith("PORT "):
            port = int(line.split()[1])
            if not announced:
                print(line.strip(), flush=True)
                announced = True
            elif restarted:
                # Counted by the test, whose clients saw the drop; said only
                # once the server listens again, so the test may go on at once.
                print("RESTARTED", flush=True)
                restarted = False
        code = child.wait()
        if code >= 0:
            return code  # lifetime over, stdin closed, or it could not listen
        print(f"rtsp_server: the server died (signal {-code}); starting it again", file=sys.stderr,
              flush=True)
        restarted = True


def serve(args):

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address(args.address)
    server.set_service(str(args.port))

    # Clients without credentials get the anonymous role, which every mount
    # but /auth admits; /auth admits only the admin user.
    auth = MountAuth()
    anon = GstRtspServer.RTSPToken()
    anon.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, ANON_ROLE)
    auth.set_default_token(anon)
    admin = GstRtspServer.RTSPToken()
    admin.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, ADMIN_ROLE)
    auth.add_digest(USER, PASSWORD, admin)
    # Digest only: the method mask is a plain enumeration in the bindings, so
    # Basic and Digest cannot be offered together from here.
    auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
    server.set_auth(auth)

    mounts = server.get_mount_points()
    for path, launch in MOUNTS.items():
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(f"( {launch} )")
        # Every client gets a pipeline of its own: a shared one raced when
        # clients arrived together, answering 503 to one of them for good or
        # aborting the server.
        factory.set_shared(False)
        factory.connect("media-configure", early_rtcp)
        allow(factory, ADMIN_ROLE)
        if path != PROTECTED:
            allow(factory, ANON_ROLE)
        mounts.add_factory(path, factory)
    for spec in args.mount:
        add_extra_mount(mounts, spec)
    for path in args.recording:
        add_recording_mount(mounts, path)
    for spec in args.recording_file:
        add_recording_file_mount(mounts, spec)
    for spec in args.clock_jumps:
        add_clock_jump_mount(mounts, spec)
    if args.log:
        log_requests(server, args.log)

    if server.attach(None) == 0:
        print("cannot listen", file=sys.stderr, flush=True)
        return 1
    print(f"PORT {server.get_bound_port()}", flush=True)

    loop = GLib.MainLoop()
    GLib.timeout_add_seconds(args.lifetime, loop.quit)
    GLib.io_add_watch(
        GLib.IOChannel.unix_new(sys.stdin.fileno()),
        GLib.PRIORITY_DEFAULT,
        GLib.IOCondition.IN | GLib.IOCondition.HUP | GLib.IOCondition.ERR,
        lambda *_: stdin_event(loop),
    )
    loop.run()
    return 0


LOWER = {"tcp": GstRtsp.RTSPLowerTrans.TCP, "udp": GstRtsp.RTSPLowerTrans.UDP,
         "mcast": GstRtsp.RTSPLowerTrans.UDP_MCAST}


def add_extra_mount(mounts, spec):
    path, _, like = spec.partition("=")
    like, _, lower = like.partition(":")
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(f"( {MOUNTS['/' + like]} )")
    factory.set_shared(False)
    factory.connect("media-configure", early_rtcp)
    if lower:
        factory.set_protocols(LOWER[lower])
    if lower == "mcast":
        # A multicast mount needs its pool to describe itself. Nothing is
        # ever sent there: every SETUP the tests make asks for TCP or unicast
        # UDP and is refused before an address is taken.
        pool = GstRtspServer.RTSPAddressPool()
        pool.add_range("239.255.42.1", "239.255.42.9", 5000, 5099, 1)
        factory.set_address_pool(pool)
    allow(factory, ADMIN_ROLE)
    if "/" + like == PROTECTED:
        EXTRA_PROTECTED.add(path)
    else:
        allow(factory, ANON_ROLE)
    mounts.add_factory(path, factory)


# Recording mounts: a recorder's playback that ends. A mount matches its exact
# path; the query (channel, start and end times) is only logged.
RECORDING_SECONDS = 3
RECORDING = (
    f"videotestsrc is-live=true num-buffers={RECORDING_SECONDS * 25} ! {VIDEO_CAPS} ! "
    "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25 ! "
    "rtph264pay name=pay0 pt=96 config-interval=1"
)


def add_recording_mount(mounts, path):
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(f"( {RECORDING} )")
    factory.set_shared(False)
    factory.connect("media-configure", early_rtcp)
    allow(factory, ADMIN_ROLE)
    allow(factory, ANON_ROLE)
    mounts.add_factory(path, factory)


def log_requests(server, path):
    log = open(path, "a", encoding="utf-8")

    def describe(client, ctx):
        log.write(ctx.uri.get_request_uri() + "\n")
        log.flush()

    server.connect("client-connected", lambda _, client: client.connect("describe-request", describe))


def stdin_event(loop):
    # The test keeps our stdin open; EOF means it has gone.
    if not sys.stdin.buffer.read1(4096):
        loop.quit()
        return False
    return True


# Matroska names the codec in the track entry near the file's start.
MATROSKA_HEVC = b"V_MPEGH/ISO/HEVC"
MATROSKA_HEADER_BYTES = 65536


def video_codec(location):
    with open(location, "rb") as file:
        return "h265" if MATROSKA_HEVC in file.read(MATROSKA_HEADER_BYTES) else "h264"


# Seekable recording mounts: a recorded file played in real time; a PLAY with
# a range starts where it asks, so the playback ends that much earlier.
def add_recording_file_mount(mounts, spec):
    path, _, location = spec.partition("=")
    factory = GstRtspServer.RTSPMediaFactory()
    escaped = location.replace("\\", "\\\\").replace('"', '\\"')
    codec = video_codec(location)
    factory.set_launch(
        f'( filesrc location="{escaped}" ! matroskademux ! {codec}parse ! '
        f"rtp{codec}pay name=pay0 pt=96 config-interval=1 )")
    factory.set_shared(False)
    factory.connect("media-configure", early_rtcp)
    allow(factory, ADMIN_ROLE)
    allow(factory, ANON_ROLE)
    mounts.add_factory(path, factory)


# Clock-jump mounts. A payloader stamps each packet with its timestamp base
# plus the buffer's running time; the base is a public field of the
# payloader's instance that GObject introspection only lets us read, so it is
# written in place, after checking that the place holds what gi reads.

# An hour between reports: none is sent while a test runs.
NO_SENDER_REPORTS_NS = 3600 * 1000 * 1000 * 1000


def instance_pointer(obj):
    get = ctypes.pythonapi.PyCapsule_GetPointer
    get.restype = ctypes.c_void_p
    get.argtypes = [ctypes.py_object, ctypes.c_char_p]
    return get(obj.__gpointer__, None)


def timestamp_base(pay):
    # GstRTPBasePayload: the element, its sink and source pads, then ts_base.
    if not isinstance(pay, GstRtp.RTPBasePayload):
        raise RuntimeError(f"{pay.get_name()} is no RTP payloader")
    offset = GObject.type_query(Gst.Element.__gtype__).instance_size
    offset += 2 * ctypes.sizeof(ctypes.c_void_p)
    field = ctypes.c_uint32.from_address(instance_pointer(pay) + offset)
    if field.value != pay.ts_base:
        raise RuntimeError("the payloader's timestamp base is not where it was expected")
    return field


def parse_jumps(text):
    jumps = []
    for item in text.split(","):
        at, _, by = item.partition(":")
        jumps.append((float(at) * Gst.SECOND, float(by)))
    return sorted(jumps)


def jump_clock(pay, jumps):
    pending = list(jumps)
    first = []

    def probe(_pad, info):
        buffer = info.get_buffer()
        if buffer is None or buffer.pts == Gst.CLOCK_TIME_NONE:
            return Gst.PadProbeReturn.OK
        if not first:
            first.append(buffer.pts)
        while pending and buffer.pts - first[0] >= pending[0][0]:
            _, by = pending.pop(0)
            field = timestamp_base(pay)
            field.value = (field.value + int(round(by * pay.clock_rate))) & 0xFFFFFFFF
        return Gst.PadProbeReturn.OK

    pay.get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, probe)


def add_clock_jump_mount(mounts, spec):
    path, _, rest = spec.partition("=")
    like, _, schedule = rest.partition("@")
    jumps = parse_jumps(schedule)
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(f"( {MOUNTS['/' + like]} )")
    factory.set_shared(False)

    def configure(_, media):
        bin_ = media.get_element()
        index = 0
        while True:
            pay = bin_.get_by_name(f"pay{index}")
            if pay is None:
                break
            jump_clock(pay, jumps)
            index += 1
        media.connect("prepared", lambda m: [
            m.get_stream(i).get_rtpsession().set_property("rtcp-min-interval",
                                                         NO_SENDER_REPORTS_NS)
            for i in range(m.n_streams())
        ])

    factory.connect("media-configure", configure)
    allow(factory, ADMIN_ROLE)
    allow(factory, ANON_ROLE)
    mounts.add_factory(path, factory)


if __name__ == "__main__":
    sys.exit(main())
