#!/usr/bin/python3
"""Stand-in for the camera cloud service: a TLS WebSocket control channel server.

Listens with TLS (1.2 and 1.3 allowed) on --host:--port (a loopback address of its own,
port 443 by default) and on a plain-text control port on the same address. The first
stdout line is "READY <control port>". Every later stdout line is one JSON event:

  {"ev":"tls","version":..,"sni":..}          a TLS connection was accepted
  {"ev":"upgrade","path":..,"headers":{..}}   the upgrade request
  {"ev":"frame","op":N,"len":N,"hex":..}      a frame from the client (hex when short,
                                              else "head" and "sha256"; a continuation
                                              frame (op 0), which carries the rest of a
                                              file message, always "head" and "sha256";
                                              the rest of a long report has no frame
                                              events: its "report" event tells it whole)
  {"ev":"report","len":N,"brief":{..}}        a whole report (kind 02 01) longer than a
                                              short frame (the client sends it in frames of
                                              4 KB): its JSON body with every text over 64
                                              characters cut to its first 32 and "...(N)"
  {"ev":"ping","data":..}  {"ev":"close","code":N}
  {"ev":"ack","hex":..,"methods_before":N}    an acknowledgement written, with the count of
                                              frames of the flood commands (below) already
                                              written on that connection before it: the
                                              acknowledgement stands behind at least so many
                                              methods in the client's stream
  {"ev":"file","kind":"0101","capture":MS,"size":N,"sha256":..}
                                              a file message (kind as 4 hex digits, capture
                                              time, whole size, SHA-256 of the file bytes
                                              after the kind part)
  {"ev":"disconnect"}  {"ev":"sent","len":N}     a frame sent by the "send" command

Every event carries "t", the peer's monotonic clock in seconds, so that a test can time
the client's answers from the peer's point of view (no pipe or reader delay in between).

With --save-dir DIR every file message's payload is saved there: segments as
seg_<capture>.ts (with playlist.m3u8, an HLS playlist of every segment received so far in
capture order, rewritten whole after each), snapshots as snap_<capture>.jpg, event shots
as event_<capture>.jpg, anything else as file_<kind>_<capture>.bin; the file event then
names it ("saved"). A payload received twice is saved once.

Control commands, one line each, answered "OK" (or "ERR ..."; peer_support.serve_control):
  ack correct|wrong_time|wrong_kind|none|delayed MS   how file messages are answered
  drop_after N        abort the connection right after receiving the N-th file message
                      from now, before answering it (once)
  end_after_ack on|off [MS]  end the connection (TLS and TCP close, no WebSocket close
                      frame) after each acknowledgement has been written, MS milliseconds
                      later (0 by default; nothing more is read or answered meanwhile), or
                      not (the default); each such end is the event {"ev":"ended_after_ack"}
  send HEX            one binary frame to every open connection
  method_padded SIZE JOB  one direct method "desiredPtz" with the job id JOB, padded with a
                      member "pad" so that the whole frame (header included) is SIZE bytes
  send_text TEXT      one text frame
  garbage N SEED      N random binary frames of 1..16 bytes
  flood N HEX         N copies of one binary frame to every open connection, sent in the
                      background as fast as the client reads; then {"ev":"flood_done","sent":N}
  flood_objects N SIZE JOB [ITEM]
                      N copies of the direct method "desiredPtz" with the job id JOB, padded
                      with a member "pad" that holds an array of small objects (each the
                      compact JSON ITEM, {"k":1} by default), so that the body is about SIZE
                      bytes; sent as "flood" sends them
  flood_long_jobs N SIZE JOB [METHOD]
                      N copies of the direct method METHOD ("desiredPtz" by default) whose
                      job id is JOB followed by "x" up to SIZE characters; sent as "flood"
                      sends them
  silent              stop reading and answering (no pong, no FIN)
  drop                abort every connection (no close frame)
  close CODE          close every connection with the code
  down / up           stop / start accepting connections (down also drops)
  mark ID             the event {"ev":"mark","id":"ID"}, written after every event of what
                      came before the command: a reader that has it has all those
  reply_device on|off answer every "reportDevice" report with the direct method "reply"
                      (cause method "reportDevice"), or stay silent (the default; also
                      set with --reply-device); each answer is the event {"ev":"replied"}
  setting_on_request JSON|off
                      answer every "requestSetting" report with the direct method of this
                      JSON body (e.g. a "desiredSetting"), or not (the default; also set
                      with --setting-on-request JSON); each is the event {"ev":"setting_sent"}
  chain N METHOD      send the direct method METHOD with the job id "chain-1", and each
                      next one ("chain-2" .. "chain-N") the moment the result "OK" of the
                      one before is read, on the connection it came on; ends with
                      {"ev":"chain_done","ok":N} after the N-th "OK", or at the first other
                      final result with {"ev":"chain_broken","job":..,"body":..}
  on_ok JOB HEX       send the binary frame HEX the moment the result "OK" of the job JOB
                      is read, on the connection it came on (once); then the event
                      {"ev":"sent_on_ok","job":JOB}
"""

import argparse
import asyncio
import hashlib
import json
import os
import random
import ssl
import time

import websockets
import websockets.legacy.server as legacy_server

import peer_support
from peer_support import announce_ready, require_loopback, serve_control, server_tls_context

SHORT_FRAME = 4096
SEGMENT_SECONDS = 1.0

state = {
    "ack_mode": "correct",
    "ack_delay_ms": 0,
    "drop_after": 0,
    "end_after_ack": False,
    "end_after_ack_ms": 0,
    "reply_device": False,
    "setting_on_request": None,
    "connections": set(),
    "server": None,
    "save_dir": None,
    "segments": set(),  # capture times of the saved segments
    "on_ok": {},  # job id -> the frame of the "on_ok" command for that job's "OK"
    "chain": None,  # the "chain" command's method, count and current index
}


def emit(event):
    event["t"] = round(time.monotonic(), 6)
    peer_support.emit(event)


BRIEF_TEXT = 64


def brief_report(data):
    """A long report's body with its long texts cut (a job id may be a megabyte), else None."""
    body = report_body(data)
    if body is None:
        return None
    return {name: value[:BRIEF_TEXT // 2] + "...(%d)" % len(value)
            if isinstance(value, str) and len(value) > BRIEF_TEXT else value
            for name, value in body.items()}


def describe(data, opcode):
    # A file message's further frames are never read back in hex, and hex-dumping every
    # 4 KB of every file took the CPU of the peer and of the test reading its events.
    event = {"len": len(data)}
    if len(data) <= SHORT_FRAME and opcode != 0:
        event["hex"] = data.hex()
    else:
        event["head"] = data[:64].hex()
        event["sha256"] = hashlib.sha256(data).hexdigest()
    return event


class RecordingProtocol(legacy_server.WebSocketServerProtocol):
    """Records every frame the client sends, control frames included."""

    silent = False
    long_report = False  # the frames of a report longer than one frame are being read
    flood_written = 0  # frames of the flood commands written on this connection so far

    async def read_frame(self, max_size):
        if self.silent:
            # Pausing the transport alone does not last: the stream reader's own flow
            # control resumes it once its buffer drains. A silent peer reads nothing more.
            await asyncio.Event().wait()
        frame = await super().read_frame(max_size)
        data = bytes(frame.data)
        if frame.opcode == 9:
            emit({"ev": "ping", "data": data.decode("latin-1")})
        elif frame.opcode == 8:
            code = int.from_bytes(data[:2], "big") if len(data) >= 2 else None
            emit({"ev": "close", "code": code})
        elif frame.opcode != 10:
            if frame.opcode == 2:
                self.long_report = not frame.fin and data[:4] == b"\x00\x01\x02\x01"
            if frame.opcode != 0 or not self.long_report:
                event = {"ev": "frame", "op": frame.opcode}
                event.update(describe(data, frame.opcode))
                emit(event)
        return frame


def make_ack(message):
    ack = bytearray(b & 0x7F for b in message[0:4]) + bytearray(message[28:36])
    mode = state["ack_mode"]
    if mode == "wrong_time":
        ack[11] ^= 0xFF
    elif mode == "wrong_kind":
        ack[3] ^= 0x03
    return bytes(ack)


def file_payload_offset(message):
    kind = int.from_bytes(message[2:4], "big") & 0x7FFF
    if kind == 0x0002 and len(message) >= 38:
        return 38 + int.from_bytes(message[36:38], "big")
    return 60


def describe_file(message):
    payload = message[file_payload_offset(message):]
    return {"ev": "file", "kind": message[2:4].hex(), "capture": int.from_bytes(message[28:36], "big"),
            "size": len(message), "sha256": hashlib.sha256(payload).hexdigest()}


SAVED_NAMES = {0x0101: "seg_%d.ts", 0x0001: "snap_%d.jpg", 0x0002: "event_%d.jpg"}


def write_whole(path, data):
    """Writes a file whole: a reader (a player) never sees a part of it."""
    with open(path + ".part", "wb") as f:
        f.write(data)
    os.replace(path + ".part", path)


def write_playlist(folder):
    lines = ["#EXTM3U", "#EXT-X-VERSION:3", "#EXT-X-TARGETDURATION:%d" % int(SEGMENT_SECONDS + 1),
             "#EXT-X-MEDIA-SEQUENCE:0", "#EXT-X-PLAYLIST-TYPE:EVENT"]
    for capture in sorted(state["segments"]):
        lines += ["#EXTINF:%.3f," % SEGMENT_SECONDS, "seg_%d.ts" % capture]
    write_whole(os.path.join(folder, "playlist.m3u8"), ("\n".join(lines) + "\n").encode())


def save_file(message, event):
    """Saves a file message's payload in the save folder; names it in the event."""
    folder = state["save_dir"]
    if folder is None:
        return
    kind = int(event["kind"], 16) & 0x7FFF
    capture = event["capture"]
    name = SAVED_NAMES.get(kind, "file_%04x_%%d.bin" % kind) % capture
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        write_whole(path, message[file_payload_offset(message):])
        if kind == 0x0101:
            state["segments"].add(capture)
            write_playlist(folder)
    event["saved"] = name


def report_method(message):
    """The "method" of a report (kind 02 01, 24-byte header, JSON body), else None."""
    if len(message) < 24 or message[0:4] != b"\x00\x01\x02\x01":
        return None
    try:
        body = json.loads(message[24:].decode("utf-8"))
    except ValueError:
        return None
    return body.get("method") if isinstance(body, dict) else None


def report_body(message):
    """The JSON body of a report (kind 02 01, 24-byte header) as a dict, else None."""
    if len(message) < 24 or message[0:4] != b"\x00\x01\x02\x01":
        return None
    try:
        body = json.loads(message[24:].decode("utf-8"))
    except ValueError:
        return None
    return body if isinstance(body, dict) else None


def chain_frame(chain):
    return method_frame({"method": chain["method"], "job_id": "chain-%d" % chain["next"]})


async def follow_chain(ws, message):
    """Sends the chain's next method on the final result of its current one."""
    chain = state["chain"]
    if chain is None:
        return
    body = report_body(message)
    if body is None or body.get("method") != "reportResult":
        return
    if body.get("job_id") != "chain-%d" % (chain["next"] - 1) or body.get("result") == "RECEIVED":
        return
    if body.get("result") != "OK":
        state["chain"] = None
        emit({"ev": "chain_broken", "job": body.get("job_id"), "body": json.dumps(body, separators=(",", ":"))})
        return
    if chain["next"] > chain["count"]:
        state["chain"] = None
        emit({"ev": "chain_done", "ok": chain["count"]})
        return
    frame = chain_frame(chain)
    chain["next"] += 1
    await ws.send(frame)


async def send_on_ok(ws, message):
    """Sends the frame registered for a job (on_ok) the moment its result "OK" is read."""
    if not state["on_ok"]:
        return
    body = report_body(message)
    if body is None or body.get("method") != "reportResult" or body.get("result") != "OK":
        return
    frame = state["on_ok"].pop(body.get("job_id"), None)
    if frame is not None:
        await ws.send(frame)
        emit({"ev": "sent_on_ok", "job": body.get("job_id")})


def method_frame(body):
    """A direct method as the service sends it: 00 01 02 01, the body length, the body."""
    data = json.dumps(body, separators=(",", ":")).encode()
    return b"\x00\x01\x02\x01" + len(data).to_bytes(4, "big") + data


def padded_method_frame(size, job):
    """A direct method whose whole frame is exactly `size` bytes."""
    bare = len(method_frame({"method": "desiredPtz", "job_id": job, "pad": ""}))
    if size < bare:
        raise ValueError("size below %d" % bare)
    return method_frame({"method": "desiredPtz", "job_id": job, "pad": "x" * (size - bare)})


def object_padded_method_frame(size, job, item=None):
    """A direct method of about `size` body bytes, most of them many copies of `item`."""
    item = {"k": 1} if item is None else item
    bare = len(method_frame({"method": "desiredPtz", "job_id": job, "pad": []}))
    per_item = len(json.dumps(item, separators=(",", ":"))) + 1
    return method_frame({"method": "desiredPtz", "job_id": job, "pad": [item] * max(0, (size - bare) // per_item)})


def long_job_method_frame(size, job, method):
    """A direct method whose job id is `job` followed by "x" up to `size` characters."""
    return method_frame({"method": method, "job_id": job + "x" * max(0, size - len(job))})


def is_file_message(message):
    return len(message) >= 36 and message[0:2] == b"\x00\x01" and message[2:4] != b"\x02\x01"


async def handler(ws, path):
    ssl_object = ws.transport.get_extra_info("ssl_object")
    emit({"ev": "tls", "version": ssl_object.version() if ssl_object else None,
          "sni": state.get("last_sni")})
    emit({"ev": "upgrade", "path": path, "headers": {k: v for k, v in ws.request_headers.raw_items()}})
    state["connections"].add(ws)
    try:
        async for message in ws:
            if isinstance(message, str):
                continue
            if len(message) > SHORT_FRAME:
                brief = brief_report(message)
                if brief is not None:
                    emit({"ev": "report", "len": len(message), "brief": brief})
            await follow_chain(ws, message)
            await send_on_ok(ws, message)
            if state["reply_device"] and report_method(message) == "reportDevice":
                await ws.send(method_frame({"method": "reply", "cause_method": "reportDevice"}))
                emit({"ev": "replied"})
                continue
            if state["setting_on_request"] is not None and report_method(message) == "requestSetting":
                await ws.send(method_frame(state["setting_on_request"]))
                emit({"ev": "setting_sent"})
                continue
            if not is_file_message(message):
                continue
            event = describe_file(message)
            save_file(message, event)
            emit(event)
            if state["drop_after"] > 0:
                state["drop_after"] -= 1
                if state["drop_after"] == 0:
                    ws.transport.abort()
                    break
            mode = state["ack_mode"]
            if mode == "none":
                continue
            if mode == "delayed":
                await asyncio.sleep(state["ack_delay_ms"] / 1000.0)
            ack = make_ack(message)
            # The count is taken as the acknowledgement is handed to the connection, after
            # every flood frame counted so far (each is counted once it has been written).
            emit({"ev": "ack", "hex": ack.hex(), "methods_before": ws.flood_written})
            await ws.send(ack)
            if state["end_after_ack"]:
                # A file the client sends meanwhile waits for its acknowledgement in vain.
                await asyncio.sleep(state["end_after_ack_ms"] / 1000.0)
                # close() writes what is buffered (the acknowledgement) before it ends the
                # connection; abort() would drop it.
                emit({"ev": "ended_after_ack"})
                ws.transport.close()
                break
    except websockets.ConnectionClosed:
        pass
    finally:
        state["connections"].discard(ws)
        emit({"ev": "disconnect"})


def make_ssl_context(args):
    context = server_tls_context(args.cert, args.key, ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3)

    def on_sni(_ssl_object, server_name, _context):
        state["last_sni"] = server_name

    context.sni_callback = on_sni
    return context


async def start_server(args):
    state["server"] = await websockets.serve(
        handler, args.host, args.port, ssl=make_ssl_context(args), create_protocol=RecordingProtocol,
        ping_interval=None, max_size=None, compression=None)


async def flood(ws, count, frame):
    sent = 0
    try:
        for _ in range(count):
            await ws.send(frame)
            sent += 1
            ws.flood_written += 1
    except websockets.ConnectionClosed:
        pass
    emit({"ev": "flood_done", "sent": sent})


def drop_all():
    for ws in list(state["connections"]):
        ws.transport.abort()


async def run_command(line, args):
    parts = line.split()
    if not parts:
        return "ERR empty"
    cmd = parts[0]
    conns = list(state["connections"])
    if cmd == "ack":
        state["ack_mode"] = parts[1]
        state["ack_delay_ms"] = int(parts[2]) if len(parts) > 2 else 0
    elif cmd == "reply_device":
        state["reply_device"] = parts[1] == "on"
    elif cmd == "setting_on_request":
        text = line[len("setting_on_request "):].strip()
        state["setting_on_request"] = None if text == "off" else json.loads(text)
    elif cmd == "end_after_ack":
        state["end_after_ack"] = parts[1] == "on"
        state["end_after_ack_ms"] = int(parts[2]) if len(parts) > 2 else 0
    elif cmd == "drop_after":
        state["drop_after"] = int(parts[1])
    elif cmd == "send":
        frame = bytes.fromhex(parts[1] if len(parts) > 1 else "")
        for ws in conns:
            await ws.send(frame)
            emit({"ev": "sent", "len": len(frame)})
    elif cmd == "method_padded":
        frame = padded_method_frame(int(parts[1]), parts[2])
        for ws in conns:
            await ws.send(frame)
    elif cmd == "send_text":
        for ws in conns:
            await ws.send(line[len("send_text "):])
    elif cmd == "garbage":
        rng = random.Random(int(parts[2]) if len(parts) > 2 else 1)
        for _ in range(int(parts[1])):
            frame = bytes(rng.randrange(256) for _ in range(rng.randint(1, 16)))
            for ws in conns:
                await ws.send(frame)
    elif cmd == "chain":
        chain = {"method": parts[2], "count": int(parts[1]), "next": 1}
        state["chain"] = chain
        frame = chain_frame(chain)
        chain["next"] += 1
        for ws in conns:
            await ws.send(frame)
    elif cmd == "on_ok":
        state["on_ok"][parts[1]] = bytes.fromhex(parts[2])
    elif cmd == "flood":
        frame = bytes.fromhex(parts[2])
        for ws in conns:
            asyncio.ensure_future(flood(ws, int(parts[1]), frame))
    elif cmd == "flood_objects":
        frame = object_padded_method_frame(int(parts[2]), parts[3], json.loads(parts[4]) if len(parts) > 4 else None)
        for ws in conns:
            asyncio.ensure_future(flood(ws, int(parts[1]), frame))
    elif cmd == "flood_long_jobs":
        frame = long_job_method_frame(int(parts[2]), parts[3], parts[4] if len(parts) > 4 else "desiredPtz")
        for ws in conns:
            asyncio.ensure_future(flood(ws, int(parts[1]), frame))
    elif cmd == "silent":
        for ws in conns:
            ws.transport.pause_reading()
            ws.silent = True
    elif cmd == "drop":
        drop_all()
    elif cmd == "close":
        for ws in conns:
            await ws.close(code=int(parts[1]))
    elif cmd == "down":
        if state["server"] is not None:
            state["server"].close()
            drop_all()
            await state["server"].wait_closed()
            state["server"] = None
    elif cmd == "up":
        if state["server"] is None:
            await start_server(args)
    elif cmd == "mark":
        emit({"ev": "mark", "id": parts[1] if len(parts) > 1 else ""})
    else:
        return "ERR unknown command"
    return "OK"


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.2")
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--ack", default="correct")
    parser.add_argument("--reply-device", action="store_true")
    parser.add_argument("--setting-on-request", default=None)
    parser.add_argument("--save-dir", default=None)
    args = parser.parse_args()
    require_loopback(args.host)
    state["ack_mode"] = args.ack
    state["reply_device"] = args.reply_device
    if args.setting_on_request:
        state["setting_on_request"] = json.loads(args.setting_on_request)
    if args.save_dir:
        os.makedirs(args.save_dir, exist_ok=True)
        state["save_dir"] = args.save_dir
    await start_server(args)
    loop = asyncio.get_running_loop()

    def handle(line):
        # The commands act on the connections, which live on this event loop.
        return asyncio.run_coroutine_threadsafe(run_command(line, args), loop).result(timeout=30)

    announce_ready(serve_control(args.host, handle))
    await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
