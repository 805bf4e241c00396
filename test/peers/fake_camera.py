#!/usr/bin/python3
"""Fake ONVIF camera for the client's tests.

An HTTP/1.1 server on a loopback address that answers the ONVIF device, media, PTZ and
event actions with SOAP 1.2 replies written from the public ONVIF schemas (one template
per action in REPLIES). Every request is
  - checked for its WS-Security UsernameToken: the PasswordDigest must match --password and
    wsu:Created must lie within --window seconds of now; otherwise the answer is a
    ter:NotAuthorized fault with status 400;
  - validated against the official schemas with ../shared/onvif/validate (its module form);
    an invalid request is recorded as an error that the test reads and fails on;
  - recorded (path, action, body).

Test control (JSON over HTTP on the same port):
  POST /_control  {"action": "GetProfiles", "status": 500, "body": "...", "delay": 1.5,
                   "close": true, "times": 1}   per-action misbehaviour ("times" limits it)
  POST /_reset    forgets overrides and recorded requests
  GET  /_requests [{"path", "action", "body"}...]
  GET  /_errors   {"validator": "active"|"absent", "errors": [...]}

Usage: fake_camera.py [--host 127.0.0.1] [--password camera-pass] [--user admin] [--window 300]
Prints "READY <port>" as its first line.
"""

import argparse
import base64
import calendar
import hashlib
import json
import os
import sys
import threading
import time
import xml.etree.ElementTree as ET
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from peer_support import announce_ready, require_loopback

SOAP = "http://www.w3.org/2003/05/soap-envelope"
WSSE = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
WSU = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"

NAMESPACES = (
    'xmlns:env="http://www.w3.org/2003/05/soap-envelope" '
    'xmlns:ter="http://www.onvif.org/ver10/error" '
    'xmlns:tt="http://www.onvif.org/ver10/schema" '
    'xmlns:tds="http://www.onvif.org/ver10/device/wsdl" '
    'xmlns:trt="http://www.onvif.org/ver10/media/wsdl" '
    'xmlns:tptz="http://www.onvif.org/ver20/ptz/wsdl" '
    'xmlns:tev="http://www.onvif.org/ver10/events/wsdl" '
    'xmlns:wsnt="http://docs.oasis-open.org/wsn/b-2" '
    'xmlns:wsa="http://www.w3.org/2005/08/addressing" '
    'xmlns:wstop="http://docs.oasis-open.org/wsn/t-1"'
)

GENERIC_PT = "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace"
GENERIC_ZOOM = "http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace"

VIDEO_ENCODER = (
    '<tt:{tag} token="{token}"><tt:Name>{name}</tt:Name><tt:UseCount>1</tt:UseCount>'
    '<tt:Encoding>{encoding}</tt:Encoding><tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height>'
    '</tt:Resolution><tt:Quality>5</tt:Quality><tt:RateControl><tt:FrameRateLimit>30</tt:FrameRateLimit>'
    '<tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>4096</tt:BitrateLimit></tt:RateControl>'
    '<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address>'
    '<tt:Port>0</tt:Port><tt:TTL>5</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>'
    '<tt:SessionTimeout>PT60S</tt:SessionTimeout></tt:{tag}>'
)


def profile(token, name, encoding):
    return ('<trt:Profiles token="%s" fixed="false"><tt:Name>%s</tt:Name>' % (token, name)
            + VIDEO_ENCODER.format(tag="VideoEncoderConfiguration", token="venc-" + token, name=name,
                                   encoding=encoding)
            + '<tt:PTZConfiguration token="ptz-1"><tt:Name>ptz</tt:Name><tt:UseCount>1</tt:UseCount>'
            '<tt:NodeToken>node-1</tt:NodeToken><tt:DefaultAbsolutePantTiltPositionSpace>%s'
            '</tt:DefaultAbsolutePantTiltPositionSpace><tt:DefaultAbsoluteZoomPositionSpace>%s'
            '</tt:DefaultAbsoluteZoomPositionSpace></tt:PTZConfiguration></trt:Profiles>'
            % (GENERIC_PT, GENERIC_ZOOM))


# action -> body element of the reply ({base} is this camera's own address).
REPLIES = {
    "GetCapabilities":
        '<tds:GetCapabilitiesResponse><tds:Capabilities>'
        '<tt:Device><tt:XAddr>{base}/onvif/device_service</tt:XAddr></tt:Device>'
        '<tt:Events><tt:XAddr>{base}/onvif/services</tt:XAddr><tt:WSSubscriptionPolicySupport>false'
        '</tt:WSSubscriptionPolicySupport><tt:WSPullPointSupport>false</tt:WSPullPointSupport>'
        '<tt:WSPausableSubscriptionManagerInterfaceSupport>false</tt:WSPausableSubscriptionManagerInterfaceSupport>'
        '</tt:Events><tt:Media><tt:XAddr>{base}/onvif/services</tt:XAddr></tt:Media>'
        '<tt:PTZ><tt:XAddr>{base}/onvif/services</tt:XAddr></tt:PTZ>'
        '</tds:Capabilities></tds:GetCapabilitiesResponse>',
    "GetDeviceInformation":
        '<tds:GetDeviceInformationResponse><tds:Manufacturer>AXIS</tds:Manufacturer><tds:Model>Q6075-E</tds:Model>'
        '<tds:FirmwareVersion>10.12.114</tds:FirmwareVersion><tds:SerialNumber>ACCC8E000001</tds:SerialNumber>'
        '<tds:HardwareId>7A1</tds:HardwareId></tds:GetDeviceInformationResponse>',
    "GetNetworkInterfaces":
        '<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces token="eth0"><tt:Enabled>true</tt:Enabled>'
        '<tt:Info><tt:Name>eth0</tt:Name><tt:HwAddress>AC:CC:8E:00:00:01</tt:HwAddress></tt:Info>'
        '</tds:NetworkInterfaces></tds:GetNetworkInterfacesResponse>',
    "GetProfiles":
        '<trt:GetProfilesResponse>' + profile("p-1", "first", "H264") + profile("p-2", "second", "JPEG")
        + profile("p-3", "third", "H264") + '</trt:GetProfilesResponse>',
    "CreateProfile":
        '<trt:CreateProfileResponse><trt:Profile token="new-1" fixed="false"><tt:Name>ruziZEZ_H264</tt:Name>'
        '</trt:Profile></trt:CreateProfileResponse>',
    "DeleteProfile": '<trt:DeleteProfileResponse/>',
    "GetVideoEncoderConfigurations":
        '<trt:GetVideoEncoderConfigurationsResponse>'
        + VIDEO_ENCODER.format(tag="Configurations", token="venc-1", name="h264", encoding="H264")
        + '</trt:GetVideoEncoderConfigurationsResponse>',
    "SetVideoEncoderConfiguration": '<trt:SetVideoEncoderConfigurationResponse/>',
    "AddVideoEncoderConfiguration": '<trt:AddVideoEncoderConfigurationResponse/>',
    "GetStreamUri":
        '<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://127.0.0.1/axis-media/media.amp</tt:Uri>'
        '<tt:InvalidAfterConnect>false</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false</tt:InvalidAfterReboot>'
        '<tt:Timeout>PT0S</tt:Timeout></trt:MediaUri></trt:GetStreamUriResponse>',
    "GetSnapshotUri":
        '<trt:GetSnapshotUriResponse><trt:MediaUri><tt:Uri>{base}/jpg/image.jpg</tt:Uri>'
        '<tt:InvalidAfterConnect>false</tt:InvalidAfterConnect><tt:InvalidAfterReboot>false</tt:InvalidAfterReboot>'
        '<tt:Timeout>PT0S</tt:Timeout></trt:MediaUri></trt:GetSnapshotUriResponse>',
    "GetStatus":
        '<tptz:GetStatusResponse><tptz:PTZStatus><tt:Position><tt:PanTilt x="0.5" y="-0.25" space="%s"/>'
        '<tt:Zoom x="0.1" space="%s"/></tt:Position><tt:UtcTime>2024-05-01T12:00:00Z</tt:UtcTime>'
        '</tptz:PTZStatus></tptz:GetStatusResponse>' % (GENERIC_PT, GENERIC_ZOOM),
    "GetPresets":
        '<tptz:GetPresetsResponse><tptz:Preset token="1"><tt:Name>door</tt:Name><tt:PTZPosition>'
        '<tt:Zoom x="0.3" space="%s"/></tt:PTZPosition></tptz:Preset></tptz:GetPresetsResponse>' % GENERIC_ZOOM,
    "AbsoluteMove": '<tptz:AbsoluteMoveResponse/>',
    "GotoPreset": '<tptz:GotoPresetResponse/>',
    "GotoHomePosition": '<tptz:GotoHomePositionResponse/>',
    "SetPreset": '<tptz:SetPresetResponse><tptz:PresetToken>7</tptz:PresetToken></tptz:SetPresetResponse>',
    "RemovePreset": '<tptz:RemovePresetResponse/>',
    "GetEventProperties":
        '<tev:GetEventPropertiesResponse><tev:TopicNamespaceLocation>'
        'http://www.onvif.org/onvif/ver10/topics/topicns.xml</tev:TopicNamespaceLocation>'
        '<wsnt:FixedTopicSet>true</wsnt:FixedTopicSet><wstop:TopicSet/>'
        '<wsnt:TopicExpressionDialect>http://docs.oasis-open.org/wsn/t-1/TopicExpression/Concrete'
        '</wsnt:TopicExpressionDialect><tev:MessageContentFilterDialect>'
        'http://www.onvif.org/ver10/tev/messageContentFilter/ItemFilter</tev:MessageContentFilterDialect>'
        '<tev:MessageContentSchemaLocation>http://www.onvif.org/onvif/ver10/schema/onvif.xsd'
        '</tev:MessageContentSchemaLocation></tev:GetEventPropertiesResponse>',
    "Subscribe":
        '<wsnt:SubscribeResponse><wsnt:SubscriptionReference><wsa:Address>{base}/onvif/subscription/1'
        '</wsa:Address></wsnt:SubscriptionReference><wsnt:CurrentTime>2024-05-01T12:00:00Z</wsnt:CurrentTime>'
        '<wsnt:TerminationTime>2024-05-01T12:10:00Z</wsnt:TerminationTime></wsnt:SubscribeResponse>',
    "Renew":
        '<wsnt:RenewResponse><wsnt:TerminationTime>2024-05-01T13:00:00Z</wsnt:TerminationTime>'
        '<wsnt:CurrentTime>2024-05-01T12:00:00Z</wsnt:CurrentTime></wsnt:RenewResponse>',
    "Unsubscribe": '<wsnt:UnsubscribeResponse/>',
}


def envelope(body):
    return '<?xml version="1.0" encoding="UTF-8"?>\n<env:Envelope %s><env:Body>%s</env:Body></env:Envelope>' % (
        NAMESPACES, body)


def fault(code, subcode, reason):
    return envelope(
        '<env:Fault><env:Code><env:Value>%s</env:Value><env:Subcode><env:Value>%s</env:Value></env:Subcode>'
        '</env:Code><env:Reason><env:Text xml:lang="en">%s</env:Text></env:Reason></env:Fault>'
        % (code, subcode, reason))


def load_validator():
    """The shared validator module, or None when ../shared/onvif is absent."""
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    folder = os.path.join(os.path.dirname(root), "shared", "onvif")
    if not os.path.isfile(os.path.join(folder, "validate.py")):
        return None
    sys.path.insert(0, folder)
    import validate  # noqa: E402  (path set just above)
    validate.get_schema()
    return validate


class Camera:
    """The camera's state: overrides, recorded requests and validation errors."""

    def __init__(self, args, validator):
        self.args = args
        self.validator = validator
        self.lock = threading.Lock()  # guards the three members below
        self.overrides = {}
        self.requests = []
        self.errors = []

    def take_override(self, action):
        with self.lock:
            rule = self.overrides.get(action)
            if rule is None:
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


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    camera = None  # set in main

    def log_message(self, fmt, *args):  # quiet: the test reads /_requests instead
        pass

    def send_text(self, status, text, content_type="application/soap+xml; charset=utf-8"):
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        cam = self.camera
        with cam.lock:
            if self.path == "/_requests":
                text = json.dumps(cam.requests)
            elif self.path == "/_errors":
                text = json.dumps({"validator": "active" if cam.validator else "absent", "errors": cam.errors})
            else:
                text = None
        if text is None:
            self.send_text(404, "not found", "text/plain")
        else:
            self.send_text(200, text, "application/json")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        cam = self.camera
        if self.path == "/_control":
            rule = json.loads(body)
            with cam.lock:
                cam.overrides[rule.pop("action")] = rule
            self.send_text(200, "{}", "application/json")
            return
        if self.path == "/_reset":
            with cam.lock:
                cam.overrides.clear()
                cam.requests.clear()
                cam.errors.clear()
            self.send_text(200, "{}", "application/json")
            return
        self.handle_soap(body)

    def handle_soap(self, body):
        cam = self.camera
        try:
            root = ET.fromstring(body)
            soap_body = root.find("{%s}Body" % SOAP)
            action = soap_body[0].tag.split("}")[-1].strip() if soap_body is not None and len(soap_body) else ""
        except ET.ParseError as e:
            root, action = None, ""
            with cam.lock:
                cam.errors.append("%s: not XML: %s" % (self.path, e))
        if cam.validator is not None:
            problems = cam.validator.check(body, password=cam.args.password, require_security=True)
            if problems:
                with cam.lock:
                    cam.errors.extend("%s %s: %s" % (self.path, action, p) for p in problems)
        with cam.lock:
            cam.requests.append({"path": self.path, "action": action, "body": body.decode("utf-8", "replace")})

        rule = cam.take_override(action) or {}
        if rule.get("delay"):
            time.sleep(float(rule["delay"]))
        if rule.get("close"):
            self.close_connection = True
            return
        if "status" in rule or "body" in rule:
            self.send_text(int(rule.get("status", 200)), rule.get("body", ""))
            return
        reason = cam.check_security(root) if root is not None else "not XML"
        if reason is not None:
            self.send_text(400, fault("env:Sender", "ter:NotAuthorized", "Sender not Authorized (%s)" % reason))
            return
        template = REPLIES.get(action)
        if template is None:
            self.send_text(500, fault("env:Receiver", "ter:ActionNotSupported", "Action %s not supported" % action))
            return
        base = "http://%s:%d" % self.server.server_address[:2]
        self.send_text(200, envelope(template.replace("{base}", base)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--user", default="admin")
    parser.add_argument("--password", default="camera-pass")
    parser.add_argument("--window", type=float, default=300.0)
    args = parser.parse_args()
    require_loopback(args.host)
    validator = load_validator()
    if validator is None:
        print("NOTICE: ../shared/onvif is absent: requests are not validated", file=sys.stderr, flush=True)
    Handler.camera = Camera(args, validator)
    server = ThreadingHTTPServer((args.host, 0), Handler)
    server.daemon_threads = True
    announce_ready(server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
