#!/usr/bin/python3
"""A network camera over RTSP for the tests, on 127.0.0.1.

Usage: rtsp_camera_server.py [--port N] [--user U --password P] [--tcp-only]
                             [--width W --height H --fps F]
Prints the port once it listens (a free one unless --port is given), then serves
until it gets SIGTERM or SIGINT:

  /h264    a test picture at W x H (640 x 480), F (30) frames a second, as H.264
           with a key frame each second
  /mjpeg   the same as JPEG pictures

With --user and --password every mount wants basic log-in as that user.
With --tcp-only the media go over the RTSP connection only, so that a client
trying UDP first has to fall back to TCP.

Run it with Debian's /usr/bin/python3: it needs python3-gi and gst-rtsp-server.
"""
import argparse
import os
import signal
import sys

# The test suite keeps its own process to a few GStreamer plugins; this server
# needs the system ones, and a registry of its own so that restarts are quick.
for name in ("GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_PATH_1_0", "GST_REGISTRY_1_0"):
    os.environ.pop(name, None)
os.environ["GST_REGISTRY_1_0"] = f"/tmp/skyloupe-rtsp-server-registry-{os.getuid()}.bin"

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer

parser = argparse.ArgumentParser(description="RTSP test camera")
parser.add_argument("--port", type=int, default=0)
parser.add_argument("--user")
parser.add_argument("--password")
parser.add_argument("--tcp-only", action="store_true")
parser.add_argument("--width", type=int, default=640)
parser.add_argument("--height", type=int, default=480)
parser.add_argument("--fps", type=int, default=30)
args = parser.parse_args()
if (args.user is None) != (args.password is None):
    parser.error("--user and --password go together")

Gst.init(None)

source = (
    f"videotestsrc is-live=true pattern=smpte"
    f" ! video/x-raw,format=I420,width={args.width},height={args.height},framerate={args.fps}/1"
)
mounts = {
    "/h264": f"{source} ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max={args.fps}"
    " ! rtph264pay name=pay0 pt=96",
    "/mjpeg": f"{source} ! jpegenc ! rtpjpegpay name=pay0 pt=26",
}

server = GstRtspServer.RTSPServer()
server.set_address("127.0.0.1")
server.set_service(str(args.port))

if args.user is not None:
    # Who logs in as the user gets the role "user"; every mount lets that role
    # in and build the stream, and nobody else (there is no default token).
    auth = GstRtspServer.RTSPAuth()
    token = GstRtspServer.RTSPToken()
    token.set_string("media.factory.role", "user")
    auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
    server.set_auth(auth)

for path, launch in mounts.items():
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(f"( {launch} )")
    factory.set_shared(True)
    if args.tcp_only:
        factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP)
    if args.user is not None:
        factory.add_role_from_structure(Gst.Structure.new_from_string(
            "user, media.factory.access=(boolean)true, media.factory.construct=(boolean)true"))
    server.get_mount_points().add_factory(path, factory)

if server.attach(None) == 0:
    sys.exit(f"cannot listen on 127.0.0.1 port {args.port}")
print(server.get_bound_port(), flush=True)

loop = GLib.MainLoop()
for number in (signal.SIGTERM, signal.SIGINT):
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, number, loop.quit)
loop.run()
