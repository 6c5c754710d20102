#!/usr/bin/env python3
"""Checks an HTTP Archive file against the HAR 1.2 format: the required
members of every object and their types, ISO 8601 dates, and "time" as the
sum of the timings that are not -1 ("ssl" being part of "connect").

Usage: har_check.py FILE [SECRET ...]  -- also fails when a SECRET appears.
Prints "ok" and the number of entries, or the first problem (exit status 1).
"""
import json
import re
import sys

ISO = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)$")


class Invalid(Exception):
    pass


def need(obj, where, members):
    if not isinstance(obj, dict):
        raise Invalid("%s is not an object" % where)
    for name, kind in members.items():
        if name not in obj:
            raise Invalid("%s lacks %r" % (where, name))
        if not isinstance(obj[name], kind) or (kind is int and isinstance(obj[name], bool)):
            raise Invalid("%s.%s is %r, not %s" % (where, name, obj[name], kind))


def optional(obj, where, members):
    for name, kind in members.items():
        if name in obj and not isinstance(obj[name], kind):
            raise Invalid("%s.%s is %r, not %s" % (where, name, obj[name], kind))


def date(text, where, allow_empty=False):
    if allow_empty and text == "":
        return
    if not ISO.match(text):
        raise Invalid("%s is not an ISO 8601 date: %r" % (where, text))


def pairs(items, where):
    if not isinstance(items, list):
        raise Invalid("%s is not an array" % where)
    for i, item in enumerate(items):
        need(item, "%s[%d]" % (where, i), {"name": str, "value": str})


def cookies(items, where):
    if not isinstance(items, list):
        raise Invalid("%s is not an array" % where)
    for i, cookie in enumerate(items):
        at = "%s[%d]" % (where, i)
        need(cookie, at, {"name": str, "value": str})
        optional(cookie, at, {"path": str, "domain": str, "expires": str, "httpOnly": bool, "secure": bool})
        if "expires" in cookie:
            date(cookie["expires"], at + ".expires")


def cache_entry(entry, where):
    if entry is None:
        return
    need(entry, where, {"lastAccess": str, "eTag": str, "hitCount": int})
    optional(entry, where, {"expires": str})
    date(entry.get("expires", ""), where + ".expires", True)
    date(entry["lastAccess"], where + ".lastAccess", True)


def entry(item, where):
    number = (int, float)
    need(item, where, {"startedDateTime": str, "time": number, "request": dict, "response": dict,
                       "cache": dict, "timings": dict})
    optional(item, where, {"serverIPAddress": str, "connection": str, "pageref": str})
    date(item["startedDateTime"], where + ".startedDateTime")

    request = item["request"]
    at = where + ".request"
    need(request, at, {"method": str, "url": str, "httpVersion": str, "cookies": list, "headers": list,
                       "queryString": list, "headersSize": int, "bodySize": int})
    cookies(request["cookies"], at + ".cookies")
    pairs(request["headers"], at + ".headers")
    pairs(request["queryString"], at + ".queryString")
    if "postData" in request:
        post = request["postData"]
        # A body sent without a Content-Type has an empty postData.
        if post != {}:
            need(post, at + ".postData", {"mimeType": str})
        if "params" in post and "text" in post:
            raise Invalid("%s.postData has both params and text" % at)
        optional(post, at + ".postData", {"text": str, "params": list})
        for i, param in enumerate(post.get("params", [])):
            need(param, "%s.postData.params[%d]" % (at, i), {"name": str})
            optional(param, "%s.postData.params[%d]" % (at, i), {"value": str, "fileName": str,
                                                                 "contentType": str})

    response = item["response"]
    at = where + ".response"
    need(response, at, {"status": int, "statusText": str, "httpVersion": str, "cookies": list, "headers": list,
                        "content": dict, "redirectURL": str, "headersSize": int, "bodySize": int})
    cookies(response["cookies"], at + ".cookies")
    pairs(response["headers"], at + ".headers")
    need(response["content"], at + ".content", {"size": int, "mimeType": str})
    optional(response["content"], at + ".content", {"compression": int, "text": str, "encoding": str})

    cache = item["cache"]
    optional(cache, where + ".cache", {"beforeRequest": (dict, type(None)), "afterRequest": (dict, type(None))})
    cache_entry(cache.get("beforeRequest"), where + ".cache.beforeRequest")
    cache_entry(cache.get("afterRequest"), where + ".cache.afterRequest")

    timings = item["timings"]
    at = where + ".timings"
    need(timings, at, {"send": number, "wait": number, "receive": number})
    optional(timings, at, {"blocked": number, "dns": number, "connect": number, "ssl": number})
    for name in ("send", "wait", "receive"):
        if timings[name] < 0:
            raise Invalid("%s.%s is negative" % (at, name))
    for name in ("blocked", "dns", "connect", "ssl"):
        if name in timings and timings[name] < 0 and timings[name] != -1:
            raise Invalid("%s.%s is negative but not -1" % (at, name))
    total = sum(timings[name] for name in ("blocked", "dns", "connect", "send", "wait", "receive")
                if name in timings and timings[name] != -1)
    if abs(total - item["time"]) > max(0.01, total * 1e-4):
        raise Invalid("%s.time %r is not the sum of the timings %r" % (where, item["time"], total))


def check(path, secrets):
    with open(path, "rb") as f:
        raw = f.read()
    for secret in secrets:
        if secret.encode() in raw:
            raise Invalid("secret %r in the file" % secret)
    document = json.loads(raw.decode("utf-8"))
    need(document, "document", {"log": dict})
    log = document["log"]
    need(log, "log", {"version": str, "creator": dict, "entries": list})
    if log["version"] != "1.2":
        raise Invalid("log.version is %r" % log["version"])
    need(log["creator"], "log.creator", {"name": str, "version": str})
    optional(log, "log", {"pages": list, "browser": dict, "comment": str})
    for i, item in enumerate(log["entries"]):
        entry(item, "log.entries[%d]" % i)
    return len(log["entries"])


if __name__ == "__main__":
    try:
        print("ok %d" % check(sys.argv[1], sys.argv[2:]))
    except (Invalid, ValueError, OSError) as problem:
        print("invalid: %s" % problem)
        sys.exit(1)
