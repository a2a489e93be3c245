"""Reads e-mails from standard input with Python's own e-mail package
(default policy) and prints what a mail reader gets from each, one item a
line: a key, a tab and the Base64 of the value (text as UTF-8). Input: each
e-mail preceded by a line holding its length in bytes. Output: the items of
each e-mail followed by a line "end" and a tab.

Keys: "header" (each header name, in order), then per header its name (the
value as read), "<name>.defect", and for address headers "<name>.username",
"<name>.domain", "<name>.display" per address and "<name>.group" per group;
"Date.datetime" (ISO form); per part "<header>.defect", "part.defect",
"text", "text.type", "text.params", "attachment.name", "attachment.data";
"reader.defect" when the package fails on the text.
"""
import base64
import email
import email.policy
import sys

ADDRESS_HEADERS = ("From", "To", "Cc", "Reply-To")


def put(key, value):
    if isinstance(value, str):
        value = value.encode("utf-8", "surrogateescape")
    sys.stdout.write(key + "\t" + base64.b64encode(value).decode("ascii") + "\n")


def defects(key, found):
    for defect in found:
        put(key + ".defect", type(defect).__name__ + ": " + str(defect))


def read(raw):
    message = email.message_from_bytes(raw, policy=email.policy.default)
    for name, value in message.items():
        put("header", name)
        put(name, str(value))
        defects(name, value.defects)
        if name in ADDRESS_HEADERS:
            for group in value.groups:
                if group.display_name is not None:
                    put(name + ".group", group.display_name)
            for address in value.addresses:
                put(name + ".username", address.username)
                put(name + ".domain", address.domain)
                put(name + ".display", address.display_name)
        if name == "Date":
            put("Date.datetime", value.datetime.isoformat() if value.datetime else "")
    for part in message.walk():
        defects("part", part.defects)
        if part is not message:
            for name, value in part.items():
                defects(name, value.defects)
        if part.is_multipart():
            continue
        if part.get_content_disposition() == "attachment":
            put("attachment.name", part.get_filename() or "")
            put("attachment.data", part.get_content())
        else:
            put("text", part.get_content())
            put("text.type", part.get_content_type())
            params = part["Content-Type"].params if part["Content-Type"] else {}
            put("text.params", ";".join(k + "=" + v for k, v in params.items()))



def main():
    data = sys.stdin.buffer.read()
    at = 0
    while at < len(data):
        end = data.index(b"\n", at)
        size = int(data[at:end])
        try:
            read(data[end + 1:end + 1 + size])
        except Exception as error:  # a text the package cannot read at all
            put("reader.defect", type(error).__name__ + ": " + str(error))
        at = end + 1 + size
        sys.stdout.write("end\t\n")


main()
