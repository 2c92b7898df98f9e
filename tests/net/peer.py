#!/usr/bin/env python3
"""Independent session peer, written from the wire format alone (standard library only).

Runs `kru-net server 0` on 127.0.0.1, joins it as a raw client and checks the bytes it
answers with: numbers, counts, addresses, names, the keep-alive, data items both ways,
a 4,096-byte large transfer, leaving, and an out-of-range length that drops the
connection. Then it plays the server for a kru-net client down to the change of server,
joins a star of four as node 2 (relays to all, to one and to all but one; a client
leaving with renumbering), and joins a kru-net mesh (nodes on 127.0.0.11 to .13) down to its change of server.
Every chunk of raw bytes received is logged in hex.

usage: peer.py PATH_TO_KRU_NET [LOG_FILE]
"""
import os
import queue
import socket
import struct
import subprocess
import sys
import threading
import time

HOST = "127.0.0.1"
DEADLINE = time.monotonic() + 25.0  # the whole run stops by itself

LOGIN, MSG_DATAS_CSC, SERVER_MIGRATED_HERE, LOGOUT, NEWSERVER, RE_LOGIN = 1, 2, 3, 4, 5, 6
GETSET_CONNECTION_NUMBER, GETSET_NAME, GETSET_NUMBER_OF_CONNECTED = 7, 8, 9
REQUEST_NAMES, GETSET_CONNECTIONS, DATAS, ALL_CONNECTED = 10, 12, 13, 14
GETSET_STATUS, WAIT_MESSAGE, MSG, IP = 15, 17, 19, 20
KEEPALIVE = b"\x66\xfd"

log = None


def fail(text):
    print("FAIL:", text)
    sys.exit(1)


def frame(type_, payload=b"", name=b""):
    return struct.pack("<hh8s", len(payload), type_, name[:8].ljust(8, b"\0")) + payload


def item(kind, count, name, data):
    return struct.pack("<ii16s", kind, count, name.encode()[:15].ljust(16, b"\0")) + data


class Tool:
    """The kru-net program: commands in, output lines collected by a reader thread."""

    def __init__(self, path, args=("server", "0"), address=HOST, mesh=False):
        env = dict(os.environ, KRU_NET_BIND_ADDRESS=address, KRU_NET_LOCAL_ADDRESS=address)
        if mesh:
            env["KRU_NET_MESH"] = "1"
        self.proc = subprocess.Popen([path] + list(args), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True, env=env)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            log.write("tool: " + line)
            self.lines.put(line.strip())

    def command(self, text):
        self.proc.stdin.write(text + "\n")
        self.proc.stdin.flush()

    def expect(self, prefix, seconds=5.0, seen=None):
        end = min(time.monotonic() + seconds, DEADLINE)
        while time.monotonic() < end:
            try:
                line = self.lines.get(timeout=0.05)
            except queue.Empty:
                continue
            if line.startswith(prefix):
                return line
            if seen is not None:
                seen.append(line)
        fail("tool never printed " + repr(prefix))

    def status_becomes(self, words, seconds=5.0):
        """Asks for the status until it holds every word (bounded)."""
        end = min(time.monotonic() + seconds, DEADLINE)
        while time.monotonic() < end:
            self.command("status")
            line = self.expect("status")
            if all(w in line for w in words):
                return True
            time.sleep(0.02)
        return False

    def close(self):
        try:
            self.command("quit")
            self.proc.wait(timeout=5)
        except Exception:
            self.proc.kill()
            self.proc.wait()


class Peer:
    """A raw connection with its own frame reassembly."""

    def __init__(self, port, sock=None, host=HOST, source=None):
        self.sock = sock or socket.create_connection((host, port), timeout=2.0,
                                                     source_address=(source, 0) if source else None)
        self.sock.settimeout(0.05)
        self.raw = bytearray()  # everything received
        self.pending = bytearray()
        self.frames = []
        self.keepalives = 0
        self.closed = False

    def send(self, data):
        self.sock.sendall(data)

    def pump(self):
        try:
            chunk = self.sock.recv(65536)
        except socket.timeout:
            return
        except ConnectionError:
            chunk = b""
        if not chunk:
            self.closed = True
            return
        log.write("recv %d: %s\n" % (len(chunk), chunk.hex(" ")))
        self.raw += chunk
        self.pending += chunk
        while len(self.pending) >= 2:
            if self.pending[:2] == KEEPALIVE:
                self.keepalives += 1
                del self.pending[:2]
                continue
            if len(self.pending) < 12:
                break
            length, type_, name = struct.unpack_from("<hh8s", self.pending)
            if length < 0 or length > 8192:
                fail("bad header from the tool: %d" % length)
            if len(self.pending) < 12 + length:
                break
            payload = bytes(self.pending[12:12 + length])
            del self.pending[:12 + length]
            self.frames.append((type_, name, payload))

    def wait(self, test, what, seconds=5.0):
        end = min(time.monotonic() + seconds, DEADLINE)
        while time.monotonic() < end:
            if test():
                return
            self.pump()
            if self.closed and not test():
                break
        if not test():
            fail("never saw " + what)

    def find(self, type_):
        return [f for f in self.frames if f[0] == type_]


def main():
    global log
    if len(sys.argv) < 2:
        fail("usage: peer.py PATH_TO_KRU_NET [LOG_FILE]")
    log = open(sys.argv[2] if len(sys.argv) > 2 else "peer.log", "w", buffering=1)
    tool = Tool(sys.argv[1])
    try:
        port = int(tool.expect("listening").split()[1])
        p = Peer(port)
        p.send(frame(LOGIN, b"\0"))
        p.wait(lambda: p.find(IP), "IP after LOGIN")
        if b"\x08\x00\x07\x00" + b"\0" * 8 + struct.pack("<ii", 1, 0) not in p.raw:
            fail("GETSET_CONNECTION_NUMBER (1, 0) bytes")
        if frame(GETSET_NUMBER_OF_CONNECTED, struct.pack("<i", 2)) not in p.raw:
            fail("GETSET_NUMBER_OF_CONNECTED (2) bytes")
        p.wait(lambda: frame(IP, struct.pack("<i", 1) + b"127.0.0.1\0") in p.raw, "IP (1, 127.0.0.1)")
        if len(frame(IP, struct.pack("<i", 1) + b"127.0.0.1\0")) != 26:
            fail("IP frame size")

        p.send(frame(GETSET_NAME, struct.pack("<i", 1), b"PYPEER"))
        p.send(frame(REQUEST_NAMES))
        p.wait(lambda: p.find(ALL_CONNECTED), "ALL_CONNECTED")
        if frame(GETSET_NAME, struct.pack("<i", 0), b"HOST") not in p.raw:
            fail("server name")
        p.wait(lambda: p.keepalives > 0, "a keep-alive")

        # Data from the peer to the tool, then from the tool to the peer.
        score = frame(MSG_DATAS_CSC, item(0, 1, "score", struct.pack("<i", 42)), b"SNET")
        if len(score) != 40:
            fail("item frame size")
        p.send(score[:7])
        time.sleep(0.05)
        p.send(score[7:])
        tool.expect("item 1 0 score 42")
        tool.command("sendto 1 hello 7")
        p.wait(lambda: any(f[2][:4] == struct.pack("<i", 0) and f[2][8:13] == b"hello"
                           for f in p.find(MSG)), "MSG hello")
        msg = [f for f in p.find(MSG) if f[2][8:13] == b"hello"][0]
        if msg[1][:4] != b"HOST" or struct.unpack_from("<i", msg[2], 24)[0] != 7:
            fail("MSG hello contents")

        # A large transfer: a start, then blocks of 2,048, 2,048 and 0 bytes, each L = 2,072.
        before = len(p.find(MSG))
        tool.command("large 1 4096")
        p.wait(lambda: len(p.find(MSG)) >= before + 4, "large transfer")
        large = p.find(MSG)[before:before + 4]
        kinds = [struct.unpack_from("<ii", f[2]) for f in large]
        if kinds != [(7, 4096), (6, 2048), (6, 2048), (6, 0)]:
            fail("large items %r" % kinds)
        if [len(f[2]) for f in large[1:]] != [2072] * 3 or large[0][2][8:17] != b"LARGEINIT":
            fail("large block lengths")
        data = large[1][2][24:] + large[2][2][24:]
        if data != bytes((i * 7 + 3) & 255 for i in range(4096)):
            fail("large data")

        # Leaving: the tool reports node 1 as gone.
        p.send(frame(LOGOUT))
        tool.expect("event 1")

        # A second peer sends a header announcing 9,001 bytes: the tool drops it.
        q = Peer(port)
        q.send(frame(LOGIN, b"\0"))
        q.wait(lambda: q.find(IP), "IP for the second peer")
        q.send(struct.pack("<hh8s", 9001, 19, b""))
        tool.expect("event 1")
        q.wait(lambda: q.closed, "the connection closed")
        tool.command("status")
        line = tool.expect("status")
        if "count=1" not in line:
            fail("node count after the drop: " + line)
        p.sock.close()
        print("peer: server checks passed")
    finally:
        tool.close()
    client_checks(sys.argv[1])
    star_checks(sys.argv[1])
    mesh_checks(sys.argv[1])
    print("peer: all checks passed")
    log.close()


def client_checks(path):
    """The peer plays the server; kru-net joins it as a client."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind((HOST, 0))
    listener.listen(1)
    listener.settimeout(5.0)
    port = listener.getsockname()[1]
    tool = Tool(path, ("client", HOST, str(port), "PYCLIENT9"))
    try:
        conn, _ = listener.accept()
        p = Peer(port, conn)
        p.wait(lambda: p.find(LOGIN), "LOGIN from the client")
        if p.find(LOGIN)[0][2] != b"127.0.0.1\0":
            fail("LOGIN payload %r" % p.find(LOGIN)[0][2])
        p.send(frame(GETSET_CONNECTION_NUMBER, struct.pack("<ii", 1, 0)))
        p.send(frame(GETSET_NUMBER_OF_CONNECTED, struct.pack("<i", 2)))
        p.send(frame(IP, struct.pack("<i", 0) + b"127.0.0.1\0"))
        p.send(frame(IP, struct.pack("<i", 1) + b"127.0.0.1\0"))
        p.wait(lambda: p.find(GETSET_NAME), "the client's name")
        name = p.find(GETSET_NAME)[0]
        if name[1] != b"PYCLIENT" or name[2] != struct.pack("<i", 1):
            fail("client name frame %r" % (name,))
        p.wait(lambda: p.find(REQUEST_NAMES), "REQUEST_NAMES")
        p.send(frame(GETSET_NAME, struct.pack("<i", 0), b"PYSRV"))
        p.send(frame(ALL_CONNECTED))
        tool.expect("number 1")
        tool.command("send hi 5")
        tool.command("sendto 2 x 6")
        tool.command("except 0 y 7")
        p.wait(lambda: p.find(MSG_DATAS_CSC) and p.find(11) and p.find(18), "the three data forms")
        csc = p.find(MSG_DATAS_CSC)[0]
        if csc[1] != b"PYCLIENT" or csc[2] != item(0, 1, "hi", struct.pack("<i", 5)):
            fail("MSG/DATAS_CSC %r" % (csc,))
        if p.find(11)[0][2] != struct.pack("<i", 2) + item(0, 1, "x", struct.pack("<i", 6)):
            fail("MSGTO payload")
        if p.find(18)[0][2] != struct.pack("<i", 0) + item(0, 1, "y", struct.pack("<i", 7)):
            fail("MSG EXCEPT payload")
        # The server goes away: client 1 takes over.
        conn.close()
        tool.expect("event 666")
        tool.command("status")
        line = tool.expect("status")
        if "own=0" not in line or "server=1" not in line or "count=1" not in line:
            fail("after the server left: " + line)
        print("peer: client checks passed")
    finally:
        tool.close()
        listener.close()


def star_checks(path):
    """A star of four: a kru-net server, kru-net client ALPHA (node 1), the peer (node 2)
    and kru-net client CHARLIE (node 3), all on 127.0.0.1. The server relays the peer's
    data to all, to one node and to all but one; then ALPHA leaves and every node moves
    down one number above it."""
    server = Tool(path)
    alpha = charlie = None
    try:
        port = int(server.expect("listening").split()[1])
        alpha = Tool(path, ("client", HOST, str(port), "ALPHA"))
        alpha.expect("number 1")
        p = Peer(port)
        p.send(frame(LOGIN, b"\0"))
        p.wait(lambda: frame(GETSET_CONNECTION_NUMBER, struct.pack("<ii", 2, 0)) in p.raw, "number 2")
        p.send(frame(GETSET_NAME, struct.pack("<i", 2), b"PYSTAR"))
        charlie = Tool(path, ("client", HOST, str(port), "CHARLIE"))
        # Ask for names, as a client does, until the fourth node is known and complete.
        count4 = frame(GETSET_NUMBER_OF_CONNECTED, struct.pack("<i", 4))

        def complete():
            at = p.raw.rfind(count4)
            return at >= 0 and frame(ALL_CONNECTED) in p.raw[at:] and \
                frame(GETSET_NAME, struct.pack("<i", 3), b"CHARLIE") in p.raw
        end = min(time.monotonic() + 5.0, DEADLINE)
        while not complete() and time.monotonic() < end:
            p.send(frame(REQUEST_NAMES))
            for _ in range(4):
                p.pump()
        if not complete():
            fail("the star of four never completed for the peer")
        charlie.expect("number 3")
        for tool in (server, alpha, charlie):
            if not tool.status_becomes(["count=4", "ready=1"]):
                fail("the star of four never completed everywhere")
        for k, address in enumerate(["127.0.0.1"] * 4):
            if frame(IP, struct.pack("<i", k) + address.encode() + b"\0") not in p.raw:
                fail("IP for node %d" % k)

        p.send(frame(MSG_DATAS_CSC, item(0, 1, "all", struct.pack("<i", 1)), b"PYSTAR"))
        server.expect("item 2 0 all 1")
        alpha.expect("item 0 0 all 1")
        charlie.expect("item 0 0 all 1")
        p.send(frame(11, struct.pack("<i", 3) + item(0, 1, "to3", struct.pack("<i", 2)), b"PYSTAR"))
        p.send(frame(18, struct.pack("<i", 1) + item(0, 1, "ex1", struct.pack("<i", 3)), b"PYSTAR"))
        p.send(frame(MSG_DATAS_CSC, item(0, 1, "mark", struct.pack("<i", 4)), b"PYSTAR"))
        charlie.expect("item 0 0 to3 2")
        charlie.expect("item 0 0 ex1 3")
        seen = []
        alpha.expect("item 0 0 mark 4", seen=seen)
        if any(" to3 " in line or " ex1 " in line for line in seen):
            fail("node 1 got data meant for others: %r" % seen)
        seen = []
        server.expect("item 2 0 mark 4", seen=seen)
        if "item 2 0 ex1 3" not in seen or any(" to3 " in line for line in seen):
            fail("the server's own deliveries: %r" % seen)
        relayed = [f for f in p.find(MSG) if f[2][8:12] in (b"all\0", b"to3\0", b"ex1\0")]
        if relayed:
            fail("the sender got its own data back")

        alpha.close()
        alpha = None
        server.expect("event 1")
        p.wait(lambda: frame(16, struct.pack("<i", 1)) in p.raw, "DISABLING (1)")
        p.wait(lambda: frame(GETSET_NUMBER_OF_CONNECTED, struct.pack("<i", 3)) in p.raw, "the count of three")
        if not charlie.status_becomes(["own=2", "count=3"]):
            fail("node 3 never became node 2 of three")
        p.send(frame(LOGOUT))
        server.expect("event 1")  # the peer was node 1 by then
        p.sock.close()
        print("peer: star checks passed")
    finally:
        for tool in (charlie, alpha, server):
            if tool:
                tool.close()


def free_session_port(addresses):
    """A TCP port below the ephemeral range that every address can listen on."""
    for port in range(21000 + os.getpid() % 5000, 31000):
        ok = True
        for a in addresses:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                s.bind((a, port))
                s.listen(1)
            except OSError:
                ok = False
            finally:
                s.close()
            if not ok:
                break
        if ok:
            return port
    fail("no free session port")


def mesh_checks(path):
    """A mesh: a kru-net server on 127.0.0.11, a kru-net client on .12 and the peer as
    node 2 on .13. The peer joins, connects to client 1 directly, trades data with it,
    and takes part in the change of server when the server leaves."""
    server_address, client_address, own_address = "127.0.0.11", "127.0.0.12", "127.0.0.13"
    port = free_session_port([server_address, client_address, own_address])
    server = Tool(path, ("server", str(port)), server_address, mesh=True)
    client = None
    try:
        server.expect("listening %d" % port)
        client = Tool(path, ("client", server_address, str(port), "ALPHA"), client_address, mesh=True)
        client.expect("number 1")
        s = Peer(port, host=server_address, source=own_address)
        s.send(frame(LOGIN, own_address.encode() + b"\0"))
        s.wait(lambda: s.find(GETSET_CONNECTIONS), "GETSET_CONNECTIONS")
        if frame(GETSET_CONNECTION_NUMBER, struct.pack("<ii", 2, 0)) not in s.raw:
            fail("mesh GETSET_CONNECTION_NUMBER (2, 0)")
        table = s.find(GETSET_CONNECTIONS)[0][2]
        if len(table) != 1284:
            fail("GETSET_CONNECTIONS length %d" % len(table))
        count = struct.unpack_from("<i", table)[0]
        first = table[4:20].split(b"\0")[0]
        number = struct.unpack_from("<i", table, 1028)[0]
        if (count, first, number) != (2, client_address.encode(), 1):
            fail("GETSET_CONNECTIONS entries %r" % ((count, first, number),))
        # Straight to client 1, as a mesh client does with each entry.
        c = Peer(port, host=client_address, source=own_address)
        c.send(frame(RE_LOGIN, struct.pack("<ii", 1, 2)))
        c.wait(lambda: frame(GETSET_CONNECTION_NUMBER, struct.pack("<ii", 2, 1)) in c.raw,
               "GETSET_CONNECTION_NUMBER (2, 1) from client 1")
        s.send(frame(GETSET_NAME, struct.pack("<i", 2), b"PYMESH"))
        s.send(frame(REQUEST_NAMES))
        s.wait(lambda: s.find(ALL_CONNECTED), "ALL_CONNECTED in the mesh")
        s.wait(lambda: frame(GETSET_NAME, struct.pack("<i", 1), b"ALPHA") in s.raw, "client 1's name")
        # Data both ways on the direct connection.
        c.send(frame(DATAS, item(0, 1, "direct", struct.pack("<i", 5)), b"PYMESH"))
        client.expect("item 2 0 direct 5")
        client.command("sendto 2 back 6")
        c.wait(lambda: any(f[2] == item(0, 1, "back", struct.pack("<i", 6)) and f[1][:5] == b"ALPHA"
                           for f in c.find(DATAS)), "DATAS back from client 1")
        # The server leaves: client 1 is told it is the server, the peer gets NEWSERVER.
        server.close()
        s.wait(lambda: s.find(NEWSERVER), "NEWSERVER")
        if s.find(NEWSERVER)[0][2] != client_address.encode() + b"\0":
            fail("NEWSERVER payload %r" % s.find(NEWSERVER)[0][2])
        client.expect("event 666")
        # The peer is node 1 now; it reports back to the new server and is completed.
        c.send(frame(WAIT_MESSAGE))
        c.wait(lambda: c.find(ALL_CONNECTED), "ALL_CONNECTED from the new server")
        if frame(GETSET_NUMBER_OF_CONNECTED, struct.pack("<i", 2)) not in c.raw:
            fail("GETSET_NUMBER_OF_CONNECTED (2) from the new server")
        if not client.status_becomes(["own=0", "server=1", "count=2", "ready=1"]):
            fail("client 1 never became the complete mesh server")
        c.send(frame(GETSET_STATUS, struct.pack("<i", 1)))
        c.wait(lambda: frame(GETSET_STATUS, struct.pack("<i", 0)) in c.raw, "the new server's status")
        before = len(c.find(DATAS))
        client.command("send after 8")
        c.wait(lambda: any(f[2] == item(0, 1, "after", struct.pack("<i", 8)) for f in c.find(DATAS)[before:]),
               "DATAS from the new server")
        s.sock.close()
        c.sock.close()
        print("peer: mesh checks passed")
    finally:
        server.close()
        if client:
            client.close()


if __name__ == "__main__":
    main()
