# mitmdump add-on: answer blocked hosts with a 403, like the program's proxy does.
from mitmproxy import http

BLOCKED = ("blocked.test",)


def request(flow: http.HTTPFlow) -> None:
    host = flow.request.pretty_host.lower()
    if any(host == d or host.endswith("." + d) for d in BLOCKED):
        flow.response = http.Response.make(
            403, b"<html><body><h1>Blocked</h1></body></html>",
            {"Content-Type": "text/html; charset=utf-8", "Connection": "close"})
