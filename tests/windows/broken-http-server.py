#!/usr/bin/env python3
"""An HTTP server on 127.0.0.1 that breaks its answers the ways networks do,
chosen by the request's path: /truncated sends 10 of the 100 bytes it
announces and closes, /stall sends them and then nothing, /silent sends
nothing at all, /drop closes without a word. Prints "listening on 127.0.0.1:PORT"; runs until killed."""
import socket
import sys
import threading

HEAD = b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"
stalled = []  # kept open, never answered further


def serve(connection):
    request = connection.recv(4096).decode("latin-1")
    path = request.split(" ")[1] if " " in request else ""
    if path.endswith("/truncated"):
        connection.sendall(HEAD + b"x" * 10)
        connection.close()
    elif path.endswith("/stall"):
        connection.sendall(HEAD + b"x" * 10)
        stalled.append(connection)
    elif path.endswith("/silent"):
        stalled.append(connection)
    else:
        connection.close()


listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print("listening on 127.0.0.1:%d" % listener.getsockname()[1], flush=True)
sys.stdout.close()
while True:
    client, _ = listener.accept()
    threading.Thread(target=serve, args=(client,), daemon=True).start()
