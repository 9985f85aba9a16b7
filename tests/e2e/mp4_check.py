"""Decodes an MP4 with GStreamer: the size of its pictures and how many there are."""
import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402


def decoded_video(path, limit_seconds=30):
    Gst.init(None)
    pipeline = Gst.parse_launch(
        f'filesrc location="{path}" ! qtdemux ! decodebin ! videoconvert ! '
        'video/x-raw,format=I420 ! fakesink name=sink signal-handoffs=true sync=false')
    frames, size = [0], [None]

    def handoff(sink, buffer, pad):
        frames[0] += 1
        if size[0] is None:
            s = pad.get_current_caps().get_structure(0)
            size[0] = (s.get_value("width"), s.get_value("height"))
    pipeline.get_by_name("sink").connect("handoff", handoff)
    pipeline.set_state(Gst.State.PLAYING)
    message = pipeline.get_bus().timed_pop_filtered(
        limit_seconds * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    pipeline.set_state(Gst.State.NULL)
    if message is None or message.type == Gst.MessageType.ERROR:
        detail = message.parse_error()[0].message if message is not None else "no end in time"
        raise RuntimeError(f"{path} does not decode: {detail}")
    width, height = size[0] or (0, 0)
    return width, height, frames[0]
