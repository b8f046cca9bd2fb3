#!/usr/bin/env python3
"""The HTTP workload's server: python3's threaded HTTP server on 127.0.0.1 at a port the
system chooses, serving one directory, with a listening queue of 1024 so that its own
queue is not what the benchmark measures. Prints "PORT <n>" once it listens; no request
log."""
import functools
import http.server
import sys


class Server(http.server.ThreadingHTTPServer):
    request_queue_size = 1024


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def main():
    handler = functools.partial(Handler, directory=sys.argv[1])
    with Server(("127.0.0.1", 0), handler) as server:
        print(f"PORT {server.server_address[1]}", flush=True)
        server.serve_forever()


if __name__ == "__main__":
    main()
