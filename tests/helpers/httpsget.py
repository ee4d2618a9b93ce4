#!/usr/bin/python3
"""httpsget.py PORT PATH: prints the HTTP status and then the body of
https://127.0.0.1:PORT/PATH, without checking the certificate."""
import ssl
import sys
import urllib.error
import urllib.request

context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
url = "https://127.0.0.1:%s/%s" % (sys.argv[1], sys.argv[2].lstrip("/"))
try:
    with urllib.request.urlopen(url, context=context, timeout=20) as response:
        status, body = response.status, response.read()
except urllib.error.HTTPError as error:
    status, body = error.code, error.read()
sys.stdout.write("%d\n" % status)
sys.stdout.flush()
sys.stdout.buffer.write(body)
