#!/usr/bin/python3
"""Fake ONVIF camera for the client's tests.

An HTTP/1.1 server on a loopback address that keeps a camera's state (device information,
media profiles, video and audio sources and encoders with their options, PTZ
configurations, a PTZ head with presets, event subscriptions) from a JSON scenario, and
answers the ONVIF device, media, PTZ and event actions from it with SOAP 1.2 replies made
from the templates of fake_camera_templates.py. Profiles created, deleted and configured
by the client change the state. Every request is
  - validated against the official schemas with ../shared/onvif (its module form); an
    invalid request is recorded as an error that the test reads and fails on. Every reply
    and posted Notify the camera makes itself is validated as well;
  - checked for its WS-Security UsernameToken: the PasswordDigest must match --password and
    wsu:Created must lie within --window seconds of now; otherwise the answer is a
    ter:NotAuthorized fault with status 400 (with --pre-auth GetCapabilities, of the ONVIF
    access class PRE_AUTH, is answered without this check, as real cameras do);
  - recorded in the journal (path, action, body).

Test control (JSON over HTTP on the same port):
  POST /_control  {"action": "GetProfiles", "status": 500, "body": "...", "fault": "ter:X",
                   "delay": 1.5, "close": true, "times": 1, "after": 2}   per-action misbehaviour
                  ("times" limits it; "after" lets that many requests of the action pass
                  first; "fault" answers a SOAP fault with that subcode, a chain written
                  "ter:Action/ter:MaxNVTProfiles"; "code" replaces env:Sender (status below
                  500) or env:Receiver)
  State key "max_profiles": N  CreateProfile on a camera holding N profiles answers 500,
                  env:Receiver ter:Action/ter:MaxNVTProfiles

Media-service knobs of the scenario (besides the encoders, their options and the audio
list): a video encoder's "gov_ignored_sets": N makes the next N SetVideoEncoderConfiguration
requests of it keep its GOV length (a camera that reports a GovLength other than the
FrameRateLimit it was sent); an "audio_encoder_options" entry with "bitrates": [] offers an
empty bitrate list; "manufacturer": "i-PRO" is the i-PRO maker.
  POST /_scenario {...}  the default state (fake_camera_default.json) with these top-level
                  keys replaced; forgets overrides, journal and errors
  POST /_patch    {...}  replaces these top-level keys of the current state
  POST /_reset    forgets overrides, journal and errors (the state stays)
  POST /_reboot   drops every event subscription
  POST /_notify   {"topic": "...", "source": [["Name", "Value"]], "data": [...], "key": [...],
                   "operation": "Changed"}  posts a Notify to the consumer of the last
                  Subscribe; answers {"status": <consumer's HTTP status or 0>}
  GET  /_requests [{"path", "action", "body", "t", "check_ms", "ms"}...]  ("t": arrival, seconds
                  since the epoch; "check_ms": the schema check of the request; "ms": the
                  camera's whole time from the arrival to its reply written)
  GET  /_journal  one line per request: "<action> <path>"
  GET  /_profiles one line per profile: "<token>|<video encoder>|<video source>|<audio encoder>|
                  <audio source>|<ptz>" (empty fields for what it does not hold)
  GET  /_state    the current state
  GET  /_errors   {"validator": "active"|"absent", "errors": [...]}

Usage: fake_camera.py [--host 127.0.0.1] [--port 0] [--password camera-pass] [--user admin] [--window 300]
                      [--pre-auth]
Prints "READY <port>" as its first line (port 0: a free port of the system's choice).
"""

import argparse
import base64
import calendar
import copy
import hashlib
import json
import os
import sys
import threading
import time
import urllib.request
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape as xml_escape
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from peer_support import announce_ready, require_loopback
import fake_camera_templates as T

SOAP = "http://www.w3.org/2003/05/soap-envelope"
WSSE = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
WSU = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"
WSA = "http://www.w3.org/2005/08/addressing"
WSA_ANONYMOUS = WSA + "/anonymous"
EVENT_ACTIONS = {
    "Subscribe": "http://docs.oasis-open.org/wsn/bw-2/NotificationProducer/SubscribeRequest",
    "Renew": "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/RenewRequest",
    "Unsubscribe": "http://docs.oasis-open.org/wsn/bw-2/SubscriptionManager/UnsubscribeRequest",
}
# The ONVIF access class PRE_AUTH: answered without authentication (--pre-auth).
PRE_AUTH_ACTIONS = ("GetCapabilities",)
HERE = os.path.dirname(os.path.abspath(__file__))
PROFILE_KEYS = ("video_encoder", "video_source", "audio_encoder", "audio_source", "ptz")


class Fault(Exception):
    """An ONVIF fault answer: HTTP status, SOAP code and subcode."""

    def __init__(self, subcode, reason, status=400, code="env:Sender"):
        super().__init__(reason)
        self.status, self.code, self.subcode, self.reason = status, code, subcode, reason


def local(tag):
    return tag.split("}")[-1].strip()


def find(elem, name):
    """The first descendant element whose local name is name, or None."""
    for child in elem.iter():
        if child is not elem and local(child.tag) == name:
            return child
    return None


def text(elem, name, default=None):
    found = find(elem, name)
    return default if found is None else (found.text or "")


def utc(offset=0):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + offset))


def envelope(body, header=""):
    return T.ENVELOPE.format(namespaces=T.NAMESPACES, header=header, body=body)


def fault_text(fault):
    """The fault's envelope; a subcode "a/b" is the chain a, then b inside it."""
    subcodes = ""
    for value in reversed([v for v in fault.subcode.split("/") if v]):
        subcodes = T.SUBCODE.format(value=value, inner=subcodes)
    return envelope(T.FAULT.format(code=fault.code, subcodes=subcodes, reason=xml_escape(fault.reason)))


def by_token(items, token, subcode="ter:NoConfig"):
    for item in items:
        if item["token"] == token:
            return item
    raise Fault("ter:InvalidArgVal", "no such token %r (%s)" % (token, subcode))


def load_validator():
    """The shared validator module, or None when ../shared/onvif is absent."""
    root = os.path.dirname(os.path.dirname(HERE))
    folder = os.path.join(os.path.dirname(root), "shared", "onvif")
    if not os.path.isfile(os.path.join(folder, "validate.py")):
        return None
    sys.path.insert(0, folder)
    import validate  # noqa: E402  (path set just above)
    validate.get_schema()
    return validate


def default_state():
    with open(os.path.join(HERE, "fake_camera_default.json"), encoding="utf-8") as f:
        return json.load(f)


# ---- state to XML ----------------------------------------------------------------------

class Render:
    """Builds the XML parts of a reply from the state (called under the camera's lock)."""

    def __init__(self, state, base):
        self.s, self.base = state, base

    def use_count(self, kind, token):
        return sum(1 for p in self.s["profiles"] if p.get(kind) == token)

    def video_source(self, c, tag):
        return T.VIDEO_SOURCE_CONFIG.format(tag=tag, token=c["token"], name=c["name"],
                                            use=self.use_count("video_source", c["token"]), source=c["source"])

    def audio_source(self, c, tag):
        return T.AUDIO_SOURCE_CONFIG.format(tag=tag, token=c["token"], name=c["name"],
                                            use=self.use_count("audio_source", c["token"]), source=c["source"])

    def video_encoder(self, c, tag):
        h264 = T.H264_PART.format(gov=c.get("gov", 32), profile=c.get("profile", "Main")) if c["encoding"] == "H264" else ""
        return T.VIDEO_ENCODER_CONFIG.format(tag=tag, token=c["token"], name=c["name"],
                                             use=self.use_count("video_encoder", c["token"]), encoding=c["encoding"],
                                             width=c["width"], height=c["height"], quality=c["quality"], fps=c["fps"],
                                             interval=c["interval"], bitrate=c["bitrate"], h264=h264,
                                             timeout=c.get("timeout", 60))

    def audio_encoder(self, c, tag):
        return T.AUDIO_ENCODER_CONFIG.format(tag=tag, token=c["token"], name=c["name"],
                                             use=self.use_count("audio_encoder", c["token"]), encoding=c["encoding"],
                                             bitrate=c["bitrate"], samplerate=c["samplerate"],
                                             timeout=c.get("timeout", 60))

    def ptz_config(self, c, tag):
        pt_space = T.PTZ_PT_SPACE.format(uri=c["pt_space"]) if c.get("pt_space") else ""
        zoom_space = T.PTZ_ZOOM_SPACE.format(uri=c["zoom_space"]) if c.get("zoom_space") else ""
        pt_limits = zoom_limits = ""
        if c.get("pt_limits"):
            x0, x1, y0, y1 = c["pt_limits"]
            pt_limits = T.PTZ_PT_LIMITS.format(uri=c.get("pt_space") or T.GENERIC_PT, x0=x0, x1=x1, y0=y0, y1=y1)
        if c.get("zoom_limits"):
            z0, z1 = c["zoom_limits"]
            zoom_limits = T.PTZ_ZOOM_LIMITS.format(uri=c.get("zoom_space") or T.GENERIC_ZOOM, x0=z0, x1=z1)
        return T.PTZ_CONFIG.format(tag=tag, token=c["token"], name=c["name"], use=self.use_count("ptz", c["token"]),
                                   node=c["node"], pt_space=pt_space, zoom_space=zoom_space, pt_limits=pt_limits,
                                   zoom_limits=zoom_limits)

    def profile(self, p, tag):
        parts = []
        kinds = [("video_source", "video_sources", self.video_source, "tt:VideoSourceConfiguration"),
                 ("audio_source", "audio_sources", self.audio_source, "tt:AudioSourceConfiguration"),
                 ("video_encoder", "video_encoders", self.video_encoder, "tt:VideoEncoderConfiguration"),
                 ("audio_encoder", "audio_encoders", self.audio_encoder, "tt:AudioEncoderConfiguration"),
                 ("ptz", "ptz_configurations", self.ptz_config, "tt:PTZConfiguration")]
        for key, table, render, element in kinds:
            token = p.get(key)
            if token:
                match = [c for c in self.s[table] if c["token"] == token]
                if match:
                    parts.append(render(match[0], element))
        return T.PROFILE.format(tag=tag, token=p["token"], fixed="true" if p.get("fixed") else "false",
                                name=p["name"], configs="".join(parts))

    def spaces(self):
        sp = self.s["ptz_spaces"]
        pt = "".join(T.SPACE_2D.format(uri=x["uri"], x0=x["x"][0], x1=x["x"][1], y0=x["y"][0], y1=x["y"][1])
                     for x in sp.get("pan_tilt", []))
        zoom = "".join(T.SPACE_1D.format(uri=x["uri"], x0=x["x"][0], x1=x["x"][1]) for x in sp.get("zoom", []))
        return pt + zoom

    def position(self, pos):
        return (T.PAN_TILT_VECTOR.format(x=pos["pan"], y=pos["tilt"], space=T.GENERIC_PT)
                + T.ZOOM_VECTOR.format(x=pos["zoom"], space=T.GENERIC_ZOOM))

    def media_uri(self, uri):
        host = self.base.split("://")[1].rsplit(":", 1)[0]
        return T.REPLIES["MediaUri"].format(uri=uri.replace("{base}", self.base).replace("{host}", host))


# ---- the camera ---------------------------------------------------------------------------

class Camera:
    """State, overrides, journal and validation errors, all guarded by one lock."""

    def __init__(self, args, validator):
        self.args = args
        self.validator = validator
        self.lock = threading.Lock()  # guards every member below
        self.state = default_state()
        self.overrides = {}
        self.requests = []
        self.errors = []
        self.subscriptions = {}  # id -> {"consumer", "until"}
        self.next_subscription = 1
        self.last_consumer = None
        self.last_subscription = None

    def take_override(self, action):
        with self.lock:
            rule = self.overrides.get(action)
            if rule is None:
                return None
            if rule.get("after", 0) > 0:
                rule["after"] -= 1
                return None
            if "times" in rule:
                rule["times"] -= 1
                if rule["times"] <= 0:
                    del self.overrides[action]
            return dict(rule)

    def check_security(self, root):
        """None when the UsernameToken is valid, else the reason."""
        token = root.find("{%s}Header/{%s}Security/{%s}UsernameToken" % (SOAP, WSSE, WSSE))
        if token is None:
            return "no UsernameToken"
        user = token.findtext("{%s}Username" % WSSE) or ""
        digest = token.findtext("{%s}Password" % WSSE) or ""
        nonce = token.findtext("{%s}Nonce" % WSSE) or ""
        created = token.findtext("{%s}Created" % WSU) or ""
        if user != self.args.user:
            return "unknown user"
        try:
            raw = base64.b64decode(nonce, validate=True)
            stamp = calendar.timegm(time.strptime(created, "%Y-%m-%dT%H:%M:%SZ"))
        except Exception:  # noqa: BLE001  (any malformed value is a refusal)
            return "malformed nonce or created"
        expected = base64.b64encode(
            hashlib.sha1(raw + created.encode() + self.args.password.encode()).digest()).decode()
        if digest != expected:
            return "wrong digest"
        if abs(time.time() - stamp) > self.args.window:
            return "created outside the time window"
        return None

    def validate_own(self, what, text):
        """Records an error when a message the camera made itself breaks the schemas."""
        if self.validator is None:
            return
        problems = self.validator.check(text.encode())
        if problems:
            with self.lock:
                self.errors.extend("own %s: %s" % (what, p) for p in problems)


# ---- actions ------------------------------------------------------------------------------

def media_base(base, state, key):
    return state.get(key) or base


def act_capabilities(cam, req):
    s = cam.state
    xbase = media_base(req.base, s, "xaddr_base")
    parts = {
        "device": T.CAPABILITY_DEVICE.format(xaddr=xbase + "/onvif/device_service"),
        "events": T.CAPABILITY_EVENTS.format(xaddr=xbase + "/onvif/services"),
        "media": T.CAPABILITY_MEDIA.format(xaddr=xbase + "/onvif/services"),
        "ptz": T.CAPABILITY_PTZ.format(xaddr=xbase + "/onvif/services"),
    }
    order = ["device", "events", "media", "ptz"]
    return {"capabilities": "".join(parts[k] for k in order if k in s["services"])}


def act_device_information(cam, req):
    s = cam.state
    return {k: s.get(k) or "" for k in ("manufacturer", "model", "firmware", "serial", "hardware")}


def act_network_interfaces(cam, req):
    return {"interfaces": "".join(T.NETWORK_INTERFACE.format(**i) for i in cam.state["interfaces"])}


def act_profiles(cam, req):
    r = req.render
    return {"profiles": "".join(r.profile(p, "trt:Profiles") for p in cam.state["profiles"])}


def act_create_profile(cam, req):
    s = cam.state
    token = text(req.body, "Token") or "profile-%d" % (len(s["profiles"]) + 1)
    if any(p["token"] == token for p in s["profiles"]):
        raise Fault("ter:InvalidArgVal", "profile %s exists (ter:ProfileExists)" % token)
    if "max_profiles" in s and len(s["profiles"]) >= s["max_profiles"]:
        raise Fault("ter:Action/ter:MaxNVTProfiles", "The maximum number of supported profiles is reached",
                    status=500, code="env:Receiver")
    profile = {"token": token, "name": text(req.body, "Name", ""), "fixed": False}
    s["profiles"].append(profile)
    return {"profile": req.render.profile(profile, "trt:Profile")}


def find_profile(cam, req):
    return by_token(cam.state["profiles"], text(req.body, "ProfileToken", ""), "ter:NoProfile")


def act_delete_profile(cam, req):
    p = find_profile(cam, req)
    if p.get("fixed"):
        raise Fault("ter:Action", "fixed profile %s (ter:DeletionOfFixedProfile)" % p["token"], code="env:Receiver",
                    status=500)
    cam.state["profiles"].remove(p)
    return {}


def adder(key, table):
    def act(cam, req):
        p = find_profile(cam, req)
        token = text(req.body, "ConfigurationToken", "")
        by_token(cam.state[table], token)
        p[key] = token
        return {}
    return act


def lister(table, render):
    def act(cam, req):
        r = req.render
        return {"configs": "".join(getattr(r, render)(c, "trt:Configurations") for c in cam.state[table])}
    return act


def compatible(table, render):
    def act(cam, req):
        find_profile(cam, req)
        r = req.render
        return {"configs": "".join(getattr(r, render)(c, "trt:Configurations") for c in cam.state[table])}
    return act


def getter(table, render):
    def act(cam, req):
        c = by_token(cam.state[table], text(req.body, "ConfigurationToken", ""))
        return {"config": getattr(req.render, render)(c, "trt:Configuration")}
    return act


def act_set_video_encoder(cam, req):
    conf = find(req.body, "Configuration")
    c = by_token(cam.state["video_encoders"], conf.get("token", ""))
    c.update({"name": text(conf, "Name", c["name"]), "encoding": text(conf, "Encoding", c["encoding"])})
    keep_gov = c.get("gov_ignored_sets", 0) > 0
    if keep_gov:
        c["gov_ignored_sets"] -= 1
    for key, name in (("width", "Width"), ("height", "Height"), ("fps", "FrameRateLimit"),
                      ("interval", "EncodingInterval"), ("bitrate", "BitrateLimit"), ("gov", "GovLength")):
        value = text(conf, name)
        if value is not None and not (key == "gov" and keep_gov):
            c[key] = int(value)
    quality = text(conf, "Quality")
    if quality is not None:
        c["quality"] = float(quality)
    if text(conf, "H264Profile") is not None:
        c["profile"] = text(conf, "H264Profile")
    return {}


def act_set_audio_encoder(cam, req):
    conf = find(req.body, "Configuration")
    c = by_token(cam.state["audio_encoders"], conf.get("token", ""))
    c.update({"name": text(conf, "Name", c["name"]), "encoding": text(conf, "Encoding", c["encoding"])})
    for key, name in (("bitrate", "Bitrate"), ("samplerate", "SampleRate")):
        if text(conf, name) is not None:
            c[key] = int(text(conf, name))
    return {}


def act_remove_audio_encoder(cam, req):
    find_profile(cam, req).pop("audio_encoder", None)
    return {}


def int_range(tag, pair):
    return T.INT_RANGE.format(tag=tag, min=pair[0], max=pair[1])


def act_video_encoder_options(cam, req):
    o = cam.state["video_encoder_options"]
    jpeg = h264 = ""
    if o.get("jpeg"):
        j = o["jpeg"]
        jpeg = T.REPLIES["JpegOptions"].format(
            resolutions="".join(T.RESOLUTION.format(width=w, height=h) for w, h in j["resolutions"]),
            fps=int_range("FrameRateRange", j["fps"]), interval=int_range("EncodingIntervalRange", j["interval"]))
    if o.get("h264"):
        h = o["h264"]
        h264 = T.REPLIES["H264Options"].format(
            resolutions="".join(T.RESOLUTION.format(width=w, height=hh) for w, hh in h["resolutions"]),
            gov=int_range("GovLengthRange", h["gov"]), fps=int_range("FrameRateRange", h["fps"]),
            interval=int_range("EncodingIntervalRange", h["interval"]),
            profiles="".join(T.REPLIES["H264Profile"].format(profile=p) for p in h["profiles"]))
    guaranteed = ' GuaranteedFrameRateSupported="%s"' % ("true" if o.get("guaranteed") else "false")
    return {"guaranteed": guaranteed, "quality": int_range("QualityRange", o["quality"]), "jpeg": jpeg, "h264": h264}


def act_audio_encoder_options(cam, req):
    options = "".join(T.AUDIO_OPTION.format(encoding=o["encoding"],
                                            bitrates="".join(T.ITEM.format(value=v) for v in o["bitrates"]),
                                            samplerates="".join(T.ITEM.format(value=v) for v in o["samplerates"]))
                      for o in cam.state["audio_encoder_options"])
    return {"options": options}


def act_video_source_options(cam, req):
    return {"tokens": "".join(T.REPLIES["VideoSourceToken"].format(token=v["source"]) for v in cam.state["video_sources"])}


def act_stream_uri(cam, req):
    find_profile(cam, req)
    return {"uri": req.render.media_uri(cam.state["stream_uri"])}


def act_snapshot_uri(cam, req):
    p = find_profile(cam, req)
    return {"uri": req.render.media_uri(cam.state["snapshot_uri"].replace("{profile}", p["token"]))}


# ---- PTZ ----

def ptz_config_of(cam, token):
    return by_token(cam.state["ptz_configurations"], token)


def act_ptz_configurations(cam, req):
    return {"configs": "".join(req.render.ptz_config(c, "tptz:PTZConfiguration") for c in cam.state["ptz_configurations"])}


def act_ptz_configuration(cam, req):
    c = ptz_config_of(cam, text(req.body, "PTZConfigurationToken", ""))
    return {"config": req.render.ptz_config(c, "tptz:PTZConfiguration")}


def act_ptz_options(cam, req):
    ptz_config_of(cam, text(req.body, "ConfigurationToken", ""))
    return {"spaces": req.render.spaces()}


def act_node(cam, req):
    n = cam.state["ptz_node"]
    if text(req.body, "NodeToken", "") != n["token"]:
        raise Fault("ter:InvalidArgVal", "no node %r (ter:NoEntity)" % text(req.body, "NodeToken", ""))
    return {"token": n["token"], "fixed_home": "true" if n["fixed_home"] else "false", "spaces": req.render.spaces(),
            "max_presets": n["max_presets"], "home": "true" if n["home"] else "false"}


def ranges(cam):
    sp = cam.state["ptz_spaces"]
    generic_pt = [x for x in sp.get("pan_tilt", []) if "PositionGenericSpace" in x["uri"]]
    generic_zoom = [x for x in sp.get("zoom", []) if "PositionGenericSpace" in x["uri"]]
    return (generic_pt[0] if generic_pt else None), (generic_zoom[0] if generic_zoom else None)


def check_in(value, pair, what):
    if not pair[0] <= value <= pair[1]:
        raise Fault("ter:InvalidArgVal", "%s %s outside [%s, %s] (ter:InvalidPosition)" % (what, value, pair[0], pair[1]))


def act_absolute_move(cam, req):
    find_profile(cam, req)
    pt_space, zoom_space = ranges(cam)
    pan_tilt, zoom = find(req.body, "PanTilt"), find(req.body, "Zoom")
    new = dict(cam.state["position"])
    if pan_tilt is not None:
        # The schema's Vector2D needs both x and y.
        if pan_tilt.get("x") is None or pan_tilt.get("y") is None:
            raise Fault("ter:InvalidArgVal", "PanTilt needs x and y")
        new["pan"], new["tilt"] = float(pan_tilt.get("x")), float(pan_tilt.get("y"))
        check_in(new["pan"], pt_space["x"], "pan")
        check_in(new["tilt"], pt_space["y"], "tilt")
    if zoom is not None:
        new["zoom"] = float(zoom.get("x"))
        check_in(new["zoom"], zoom_space["x"], "zoom")
    cam.state["position"] = new
    return {}


def act_status(cam, req):
    find_profile(cam, req)
    return {"position": req.render.position(cam.state["position"]), "now": utc()}


def act_presets(cam, req):
    find_profile(cam, req)
    r = req.render
    return {"presets": "".join(T.PRESET.format(token=p["token"], name=p["name"], position=r.position(p))
                               for p in cam.state["presets"])}


def find_preset(cam, req):
    return by_token(cam.state["presets"], text(req.body, "PresetToken", ""), "ter:NoToken")


def act_set_preset(cam, req):
    find_profile(cam, req)
    token = text(req.body, "PresetToken")
    name = text(req.body, "PresetName")
    if token:
        preset = find_preset(cam, req)
    else:
        used = [int(p["token"]) for p in cam.state["presets"] if p["token"].isdigit()]
        preset = {"token": str(max(used + [0]) + 1), "name": name or "preset"}
        cam.state["presets"].append(preset)
    if name is not None:
        preset["name"] = name
    preset.update(cam.state["position"])
    return {"token": preset["token"]}


def act_goto_preset(cam, req):
    find_profile(cam, req)
    p = find_preset(cam, req)
    cam.state["position"] = {"pan": p["pan"], "tilt": p["tilt"], "zoom": p["zoom"]}
    return {}


def act_remove_preset(cam, req):
    find_profile(cam, req)
    cam.state["presets"].remove(find_preset(cam, req))
    return {}


def act_goto_home(cam, req):
    find_profile(cam, req)
    cam.state["position"] = dict(cam.state["home"])
    return {}


def act_set_home(cam, req):
    find_profile(cam, req)
    cam.state["home"] = dict(cam.state["position"])
    return {}


# ---- events ----

def require_addressing(req, action):
    """Event requests carry Action, MessageID, To and an anonymous ReplyTo."""
    header = req.header
    if header is None:
        raise Fault("wsa:MessageAddressingHeaderRequired", "no SOAP header")
    got = {local(h.tag): h for h in header if h.tag.startswith("{%s}" % WSA)}
    for name in ("Action", "MessageID", "To", "ReplyTo"):
        if name not in got:
            raise Fault("wsa:MessageAddressingHeaderRequired", "wsa:%s missing" % name)
    if (got["Action"].text or "").strip() != EVENT_ACTIONS[action]:
        raise Fault("wsa:ActionNotSupported", "wrong wsa:Action %r" % got["Action"].text)
    if not (got["MessageID"].text or "").startswith("urn:uuid:"):
        raise Fault("wsa:InvalidAddressingHeader", "wsa:MessageID is not a urn:uuid")
    if (got["To"].text or "").strip() != req.base + req.path:
        raise Fault("wsa:InvalidAddressingHeader", "wsa:To %r is not %r" % (got["To"].text, req.base + req.path))
    if text(got["ReplyTo"], "Address", "") != WSA_ANONYMOUS:
        raise Fault("wsa:InvalidAddressingHeader", "wsa:ReplyTo is not anonymous")


def subscription_of(cam, req):
    """The subscription a Renew or Unsubscribe names (Axis: header id at the events service)."""
    if req.path.startswith("/onvif/subscription/"):
        sid = req.path.rsplit("/", 1)[1]
    else:
        sid = text(req.header, "SubscriptionId", "") if req.header is not None else ""
    if sid not in cam.subscriptions:
        raise Fault("wsrf-rw:ResourceUnknownFault", "no subscription %r" % sid, status=500, code="env:Receiver")
    return sid


def minutes(duration):
    return int(duration[2:-1]) if duration and duration.startswith("PT") and duration.endswith("M") else 10


def act_subscribe(cam, req):
    require_addressing(req, "Subscribe")
    consumer = text(find(req.body, "ConsumerReference"), "Address", "")
    sid = str(cam.next_subscription)
    cam.next_subscription += 1
    until = minutes(text(req.body, "InitialTerminationTime"))
    cam.subscriptions[sid] = {"consumer": consumer, "minutes": until}
    cam.last_consumer = consumer
    address = media_base(req.base, cam.state, "subscription_base") + "/onvif/subscription/" + sid
    cam.last_subscription = address
    parameters = T.REPLIES["SubscriptionParameters"].format(id=sid) if cam.state.get("manufacturer") == "AXIS" else ""
    return {"address": address, "parameters": parameters, "now": utc(), "until": utc(60 * until)}


def act_renew(cam, req):
    require_addressing(req, "Renew")
    sid = subscription_of(cam, req)
    cam.subscriptions[sid]["minutes"] = minutes(text(req.body, "TerminationTime"))
    return {"now": utc(), "until": utc(60 * cam.subscriptions[sid]["minutes"])}


def act_unsubscribe(cam, req):
    require_addressing(req, "Unsubscribe")
    del cam.subscriptions[subscription_of(cam, req)]
    return {}


ACTIONS = {
    "GetCapabilities": act_capabilities,
    "GetDeviceInformation": act_device_information,
    "GetNetworkInterfaces": act_network_interfaces,
    "GetProfiles": act_profiles,
    "CreateProfile": act_create_profile,
    "DeleteProfile": act_delete_profile,
    "GetVideoEncoderConfigurations": lister("video_encoders", "video_encoder"),
    "GetVideoEncoderConfiguration": getter("video_encoders", "video_encoder"),
    "SetVideoEncoderConfiguration": act_set_video_encoder,
    "AddVideoEncoderConfiguration": adder("video_encoder", "video_encoders"),
    "GetVideoEncoderConfigurationOptions": act_video_encoder_options,
    "GetVideoSourceConfigurations": lister("video_sources", "video_source"),
    "GetVideoSourceConfigurationOptions": act_video_source_options,
    "AddVideoSourceConfiguration": adder("video_source", "video_sources"),
    "GetAudioSourceConfigurations": lister("audio_sources", "audio_source"),
    "AddAudioSourceConfiguration": adder("audio_source", "audio_sources"),
    "GetAudioEncoderConfigurations": lister("audio_encoders", "audio_encoder"),
    "GetAudioEncoderConfiguration": getter("audio_encoders", "audio_encoder"),
    "SetAudioEncoderConfiguration": act_set_audio_encoder,
    "AddAudioEncoderConfiguration": adder("audio_encoder", "audio_encoders"),
    "RemoveAudioEncoderConfiguration": act_remove_audio_encoder,
    "GetAudioEncoderConfigurationOptions": act_audio_encoder_options,
    "GetCompatibleAudioEncoderConfigurations": compatible("audio_encoders", "audio_encoder"),
    "GetCompatibleAudioSourceConfigurations": compatible("audio_sources", "audio_source"),
    "AddPTZConfiguration": adder("ptz", "ptz_configurations"),
    "GetStreamUri": act_stream_uri,
    "GetSnapshotUri": act_snapshot_uri,
    "GetConfigurations": act_ptz_configurations,
    "GetConfiguration": act_ptz_configuration,
    "GetConfigurationOptions": act_ptz_options,
    "GetNode": act_node,
    "GetPresets": act_presets,
    "SetPreset": act_set_preset,
    "RemovePreset": act_remove_preset,
    "GotoPreset": act_goto_preset,
    "GotoHomePosition": act_goto_home,
    "SetHomePosition": act_set_home,
    "AbsoluteMove": act_absolute_move,
    "GetStatus": act_status,
    "GetEventProperties": lambda cam, req: {},
    "Subscribe": act_subscribe,
    "Renew": act_renew,
    "Unsubscribe": act_unsubscribe,
}


class SoapRequest:
    """What an action sees of one request."""

    def __init__(self, root, path, base, state):
        self.path, self.base = path, base
        self.header = root.find("{%s}Header" % SOAP)
        body = root.find("{%s}Body" % SOAP)
        self.body = body[0] if body is not None and len(body) else None
        self.render = Render(state, base)


def post_notify(cam, spec):
    """Posts one Notify to the consumer of the last Subscribe; its HTTP status or 0."""
    with cam.lock:
        consumer, subscription = cam.last_consumer, cam.last_subscription
    if not consumer:
        return 0

    def items(name):
        pairs = spec.get(name)
        if pairs is None:
            return ""
        inner = "".join(T.SIMPLE_ITEM.format(name=n, value=v) for n, v in pairs)
        return "<tt:%s>%s</tt:%s>" % (name.capitalize(), inner, name.capitalize())

    body = T.REPLIES["Notify"].format(subscription=subscription, topic=spec.get("topic", "tns1:Device/Trigger"),
                                      utc=spec.get("utc", utc()), operation=spec.get("operation", "Changed"),
                                      source=items("source"), data=items("data"), key=items("key"))
    message = envelope(body, T.REPLIES["NotifyHeader"].format(to=consumer))
    cam.validate_own("Notify", message)
    request = urllib.request.Request(consumer, data=message.encode(), method="POST",
                                     headers={"Content-Type": "application/soap+xml; charset=utf-8"})
    try:
        with urllib.request.urlopen(request, timeout=5) as reply:
            return reply.status
    except Exception:  # noqa: BLE001  (any failure of the consumer is reported as 0)
        return 0


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    camera = None  # set in main

    def log_message(self, fmt, *args):  # quiet: the test reads /_requests instead
        pass

    def send_text(self, status, text_, content_type="application/soap+xml; charset=utf-8"):
        data = text_.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        try:
            self.end_headers()
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            # The client gave up on the exchange (its time-out, or it was stopped): nothing
            # to answer to.
            self.close_connection = True

    def send_json(self, value):
        self.send_text(200, json.dumps(value), "application/json")

    def do_GET(self):
        cam = self.camera
        with cam.lock:
            if self.path == "/_journal":
                value = "".join("%s %s\n" % (r["action"], r["path"]) for r in cam.requests)
            elif self.path == "/_profiles":
                value = "".join("|".join([p["token"]] + [p.get(k) or "" for k in PROFILE_KEYS]) + "\n"
                                for p in cam.state["profiles"])
            elif self.path == "/_requests":
                value = copy.deepcopy(cam.requests)
            elif self.path == "/_state":
                value = copy.deepcopy(cam.state)
            elif self.path == "/_errors":
                value = {"validator": "active" if cam.validator else "absent", "errors": list(cam.errors)}
            else:
                value = None
        if value is None:
            self.send_text(404, "not found", "text/plain")
        elif isinstance(value, str):
            self.send_text(200, value, "text/plain")
        else:
            self.send_json(value)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path.startswith("/_"):
            self.handle_control(json.loads(body or b"{}"))
        else:
            self.handle_soap(body)

    def handle_control(self, value):
        cam = self.camera
        if self.path == "/_notify":
            self.send_json({"status": post_notify(cam, value)})
            return
        with cam.lock:
            if self.path == "/_control":
                cam.overrides[value.pop("action")] = value
            elif self.path in ("/_reset", "/_scenario"):
                cam.overrides.clear()
                cam.requests.clear()
                cam.errors.clear()
                if self.path == "/_scenario":
                    cam.state = default_state()
                    cam.state.update(value)
                    cam.subscriptions.clear()
                    cam.next_subscription = 1
                    cam.last_consumer = cam.last_subscription = None
            elif self.path == "/_patch":
                cam.state.update(value)
            elif self.path == "/_reboot":
                cam.subscriptions.clear()
            else:
                self.send_text(404, "not found", "text/plain")
                return
        self.send_json({})

    def handle_soap(self, body):
        arrival = time.time()
        entry, root = self.record_soap(body, arrival)
        self.answer_soap(root, entry["action"])
        with self.camera.lock:
            entry["ms"] = round((time.time() - arrival) * 1000.0, 3)

    def record_soap(self, body, arrival):
        """Parses, validates and journals one request: its journal entry and its root."""
        cam = self.camera
        try:
            root = ET.fromstring(body)
            soap_body = root.find("{%s}Body" % SOAP)
            action = local(soap_body[0].tag) if soap_body is not None and len(soap_body) else ""
        except ET.ParseError as e:
            root, action = None, ""
            with cam.lock:
                cam.errors.append("%s: not XML: %s" % (self.path, e))
        if cam.validator is not None:
            problems = cam.validator.check(body, password=cam.args.password, require_security=True)
            if problems:
                with cam.lock:
                    cam.errors.extend("%s %s: %s" % (self.path, action, p) for p in problems)
        entry = {"path": self.path, "action": action, "body": body.decode("utf-8", "replace"), "t": arrival,
                 "check_ms": round((time.time() - arrival) * 1000.0, 3)}
        with cam.lock:
            cam.requests.append(entry)
        return entry, root

    def answer_soap(self, root, action):
        cam = self.camera
        rule = cam.take_override(action) or {}
        if rule.get("delay"):
            time.sleep(float(rule["delay"]))
        if rule.get("close"):
            self.close_connection = True
            return
        if "fault" in rule:
            status = int(rule.get("status", 400))
            f = Fault(rule["fault"], rule.get("reason", "injected fault"), status=status,
                      code=rule.get("code", "env:Sender" if status < 500 else "env:Receiver"))
            self.send_text(f.status, fault_text(f))
            return
        if "status" in rule or "body" in rule:
            self.send_text(int(rule.get("status", 200)), rule.get("body", ""))
            return
        reason = cam.check_security(root) if root is not None else "not XML"
        if reason is not None and cam.args.pre_auth and action in PRE_AUTH_ACTIONS:
            reason = None  # answered to anyone, as real cameras do
        if reason is not None:
            self.send_text(400, fault_text(Fault("ter:NotAuthorized", "Sender not Authorized (%s)" % reason)))
            return
        self.send_text(*self.answer(root, action))

    def answer(self, root, action):
        """(status, reply text) of a valid, authorised request."""
        cam = self.camera
        act = ACTIONS.get(action)
        if act is None:
            return 500, fault_text(Fault("ter:ActionNotSupported", "Action %s not supported" % action,
                                         status=500, code="env:Receiver"))
        base = "http://%s:%d" % self.server.server_address[:2]
        try:
            with cam.lock:
                request = SoapRequest(root, self.path, base, cam.state)
                fields = act(cam, request)
                reply = envelope(T.REPLIES[action].format(**fields))
        except Fault as f:
            return f.status, fault_text(f)
        cam.validate_own(action + "Response", reply)
        return 200, reply


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--user", default="admin")
    parser.add_argument("--password", default="camera-pass")
    parser.add_argument("--window", type=float, default=300.0)
    parser.add_argument("--pre-auth", action="store_true",
                        help="answer GetCapabilities without checking the credentials, as real cameras do")
    args = parser.parse_args()
    require_loopback(args.host)
    validator = load_validator()
    if validator is None:
        print("NOTICE: ../shared/onvif is absent: requests are not validated", file=sys.stderr, flush=True)
    Handler.camera = Camera(args, validator)
    server = ThreadingHTTPServer((args.host, args.port), Handler)
    server.daemon_threads = True
    announce_ready(server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
