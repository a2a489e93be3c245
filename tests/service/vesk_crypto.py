"""Cryptography of the stand-in service: the AES text form, the sealed login
element (AESPUB), the recoverable SIGN element, Base64 in lines, and the RSA
keys and certificates of the service and of its users.

Everything here is the service's own reading of the formats; it shares no
code with the client or with the programs it checks.
"""

import base64
import binascii
import datetime
import hashlib
import os
import re
import secrets
import tempfile
import threading

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.x509.oid import NameOID

RSA_BITS = 2048
BLOCK = 16


class CryptoError(Exception):
    """A text that does not open or does not verify."""


# ---------------------------------------------------------------- tags


def element(text, tag, start=0):
    """Value of the first <tag>...</tag> at or after start, and the index just
    after its closing tag; (None, start) when there is none. Works on str or
    bytes alike (tag given as str)."""
    if isinstance(text, bytes):
        opening, closing = ("<%s>" % tag).encode(), ("</%s>" % tag).encode()
    else:
        opening, closing = "<%s>" % tag, "</%s>" % tag
    i = text.find(opening, start)
    if i < 0:
        return None, start
    j = text.find(closing, i + len(opening))
    if j < 0:
        return None, start
    return text[i + len(opening):j], j + len(closing)


def first(text, tag):
    return element(text, tag)[0]


def every(text, tag):
    """Values of every <tag> element, each search starting after the previous
    element's closing tag."""
    values, pos = [], 0
    while True:
        value, nxt = element(text, tag, pos)
        if value is None:
            return values
        values.append(value)
        pos = nxt


# ---------------------------------------------------------------- Base64

_B64 = re.compile(r"[A-Za-z0-9+/]*={0,2}\Z")


def b64(data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    return base64.b64encode(data).decode("ascii")


def b64_lines(data, width=76, eol="\r\n"):
    """Base64 in lines of at most width characters."""
    text = b64(data)
    return eol.join(text[i:i + width] for i in range(0, len(text), width)) or ""


def b64_decode(text, breaks=()):
    """Strict Base64 decoding; the line breaks listed in breaks are removed
    first. Raises CryptoError on anything else outside the alphabet."""
    if isinstance(text, bytes):
        try:
            text = text.decode("ascii")
        except UnicodeDecodeError:
            raise CryptoError("Base64 with non-ASCII bytes") from None
    for brk in breaks:
        text = text.replace(brk, "")
    if not _B64.match(text) or len(text) % 4:
        raise CryptoError("invalid Base64")
    try:
        return base64.b64decode(text, validate=True)
    except binascii.Error as exc:
        raise CryptoError("invalid Base64: %s" % exc) from None


def b64_line_layout_ok(text, width=76, eol="\r\n"):
    """True when text is Base64 broken into lines of exactly width characters
    (the last one shorter or equal) joined by eol and by nothing else."""
    lines = text.split(eol)
    if any(("\r" in line or "\n" in line) for line in lines):
        return False
    if any(len(line) != width for line in lines[:-1]):
        return False
    return len(lines[-1]) <= width and (len(lines) == 1 or lines[-1] != "")


# ---------------------------------------------------------------- AES text form

_HEX64 = re.compile(r"[0-9A-Fa-f]{64}\Z")
_HEX32 = re.compile(r"[0-9A-Fa-f]{32}\Z")
_UPPER_HEX64 = re.compile(r"[0-9A-F]{64}\Z")


def is_connection_password(text):
    """A connection password as the client makes them: 64 upper-case hex digits."""
    return isinstance(text, str) and bool(_UPPER_HEX64.match(text))


def new_password():
    return secrets.token_hex(32).upper()


def _key(password):
    if not isinstance(password, str) or not _HEX64.match(password):
        raise CryptoError("password is not 64 hexadecimal digits")
    return bytes.fromhex(password)


def zero_pad(data):
    """The data up to its first zero byte, followed by 1 to 16 zero bytes."""
    cut = data.find(b"\0")
    if cut >= 0:
        data = data[:cut]
    return data + b"\0" * (BLOCK - len(data) % BLOCK)


def zero_unpad(data):
    """Inverse of zero_pad, strict: the text, then 1 to 16 zero bytes that end
    exactly at the block boundary."""
    if not data or len(data) % BLOCK:
        raise CryptoError("cipher text is not whole blocks")
    cut = data.find(b"\0")
    if cut < 0:
        raise CryptoError("no zero padding")
    if len(data) != cut + BLOCK - cut % BLOCK or data[cut:].strip(b"\0"):
        raise CryptoError("padding is not 1 to 16 zero bytes")
    return data[:cut]


def _cbc(key, iv, data, decrypt):
    if not data or len(data) % BLOCK:
        raise CryptoError("cipher text is not whole blocks")
    cipher = Cipher(algorithms.AES(key), modes.CBC(iv))
    op = cipher.decryptor() if decrypt else cipher.encryptor()
    return op.update(data) + op.finalize()


def aes_encrypt(clear, password):
    """AES text form of clear (str as UTF-8, or bytes) under a 64-hex-digit
    password, with a fresh IV."""
    if isinstance(clear, str):
        clear = clear.encode("utf-8")
    key = _key(password)
    iv = os.urandom(BLOCK)
    cipher = _cbc(key, iv, zero_pad(clear), decrypt=False)
    return "<IV>%s</IV><AE>%s</AE>" % (iv.hex().upper(), b64(cipher))


def aes_decrypt(text, password):
    """Clear bytes of the first IV and AE elements found anywhere in text."""
    if isinstance(text, bytes):
        text = text.decode("latin-1")
    key = _key(password)
    iv, ae = first(text, "IV"), first(text, "AE")
    if iv is None or ae is None:
        raise CryptoError("no IV or AE element")
    if not _HEX32.match(iv):
        raise CryptoError("IV is not 32 hexadecimal digits")
    cipher = b64_decode(ae)
    return zero_unpad(_cbc(key, bytes.fromhex(iv), cipher, decrypt=True))


# ---------------------------------------------------------------- keys on disk


def year_code(today=None):
    """Certificate year code of a private-key file name: years since 1900."""
    year = (today or datetime.date.today()).year
    count = year - 1900
    return str(count + 100 if count < 90 else count)


def key_password_form(password):
    """The password as the signature program opens key files with it."""
    for ch in "#$&*-=@":
        password = password.replace(ch, "_")
    return password


def write_atomic(path, data, mode=0o600):
    folder = os.path.dirname(path) or "."
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".tmp-")
    try:
        os.fchmod(fd, mode)
        with os.fdopen(fd, "wb") as out:
            out.write(data)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except FileNotFoundError:
            pass
        raise


def _pem_private(key, password=None):
    enc = (serialization.BestAvailableEncryption(password.encode("utf-8"))
           if password else serialization.NoEncryption())
    return key.private_bytes(serialization.Encoding.PEM,
                             serialization.PrivateFormat.TraditionalOpenSSL, enc)


_loaded = {}  # cache path -> key, so a process checks each cached key once
_loaded_lock = threading.Lock()


def cached_rsa_key(cache_dir, name):
    """An RSA key, taken from cache_dir/name when present there (and stored
    there when made), so that a start does not wait for key generation."""
    if not cache_dir:
        return rsa.generate_private_key(public_exponent=65537, key_size=RSA_BITS)
    path = os.path.join(cache_dir, name)
    with _loaded_lock:
        key = _loaded.get(path)
        if key is None:
            try:
                with open(path, "rb") as f:
                    key = serialization.load_pem_private_key(f.read(), None)
            except (OSError, ValueError, TypeError):
                key = rsa.generate_private_key(public_exponent=65537, key_size=RSA_BITS)
                try:
                    os.makedirs(cache_dir, mode=0o700, exist_ok=True)
                    write_atomic(path, _pem_private(key))
                except OSError:
                    pass
            _loaded[path] = key
        return key


def self_signed_cert(key, common_name):
    """A self-signed certificate of key's public half, readable by mbed TLS."""
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    cert = (x509.CertificateBuilder()
            .subject_name(name).issuer_name(name)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=3650))
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .sign(key, hashes.SHA256()))
    return cert.public_bytes(serialization.Encoding.PEM)


def private_key_pem(key, password):
    """PEM of a user's private key protected as the signature program opens
    it: traditional "Proc-Type: 4,ENCRYPTED" AES-256-CBC under the password's
    replaced form; no password gives a plain key."""
    return _pem_private(key, key_password_form(password) if password else None)


def load_certificate_key(pem):
    return x509.load_pem_x509_certificate(pem).public_key()


# ---------------------------------------------------------------- AESPUB


def unseal(text, private_key):
    """(certificate name, clear bytes) of the first AESPUB element of text,
    opened with the service's private key."""
    if isinstance(text, bytes):
        text = text.decode("latin-1")
    sealed = first(text, "AESPUB")
    if sealed is None:
        raise CryptoError("no AESPUB element")
    name, s, aed = first(sealed, "N"), first(sealed, "S"), first(sealed, "AED")
    if name is None or s is None or aed is None:
        raise CryptoError("AESPUB without N, S or AED")
    block = b64_decode(s)
    if len(block) != private_key.key_size // 8:
        raise CryptoError("sealed key is not one RSA block")
    try:
        key = private_key.decrypt(block, padding.PKCS1v15())
    except ValueError:
        raise CryptoError("sealed key does not open") from None
    if len(key) != 32:
        raise CryptoError("sealed key is not 32 bytes")
    cipher = b64_decode(aed)
    return name, zero_unpad(_cbc(key, b"\0" * BLOCK, cipher, decrypt=True))


# ---------------------------------------------------------------- SIGN


def sign_parts(text):
    """(N, S) of the first SIGN element of text."""
    if isinstance(text, bytes):
        text = text.decode("latin-1")
    sign = first(text, "SIGN")
    if sign is None:
        raise CryptoError("no SIGN element")
    name, s = first(sign, "N"), first(sign, "S")
    if name is None or s is None:
        raise CryptoError("SIGN without N or S")
    return name, s


def recover_signed(s_value, public_key):
    """Payload of a PKCS#1 v1.5 type-1 block (Base64 in lines of the S value)
    raised with the signer's public key."""
    block = b64_decode(s_value, breaks=("\r\n", "\n"))
    if len(block) != public_key.key_size // 8:
        raise CryptoError("signature is not one RSA block")
    try:
        return public_key.recover_data_from_signature(block, padding.PKCS1v15(), None)
    except Exception:  # InvalidSignature and malformed blocks alike
        raise CryptoError("signature block does not verify") from None


def md5_upper(data):
    return hashlib.md5(data).hexdigest().upper()
