"""The bank site's side of both site-authentication handshakes, written independently of the agent
with python3-cryptography and hashlib."""
import hashlib
import os
import re
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    from cryptography.hazmat.primitives import padding
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

ZERO_IV = bytes(8)


def _cipher(key, iv=ZERO_IV):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return Cipher(algorithms.TripleDES(key), modes.CBC(iv))


def tdes_encrypt(key: bytes, data: bytes) -> bytes:
    padder = padding.PKCS7(64).padder()
    enc = _cipher(key).encryptor()
    return enc.update(padder.update(data) + padder.finalize()) + enc.finalize()


def tdes_decrypt(key: bytes, data: bytes) -> bytes:
    dec = _cipher(key).decryptor()
    unpadder = padding.PKCS7(64).unpadder()
    return unpadder.update(dec.update(data) + dec.finalize()) + unpadder.finalize()


def kcv(key: bytes) -> bytes:
    """Check value: the first 4 bytes of the key's encryption of 8 zero bytes."""
    enc = _cipher(key).encryptor()
    return (enc.update(bytes(8)) + enc.finalize())[:4]


class BankSite:
    """Holds the secrets the agent shares with the site and answers both handshakes."""

    def __init__(self, challenge_key=None, a=None, b=None, marker=None):
        if challenge_key is None:
            digits = os.urandom(11).hex().upper()
            challenge_key = "-".join((digits[0:7], digits[7:14], digits[14:21]))
        self.challenge_key = challenge_key
        self.a = a if a is not None else os.urandom(24)
        self.b = b if b is not None else os.urandom(24)
        self.combined = bytes(x ^ y for x, y in zip(self.a, self.b))
        self.marker = marker if marker is not None else "|" + os.urandom(11).hex().upper() + "|"

    @classmethod
    def from_parts(cls, challenge_key, a_part, b_part, c_part, marker):
        site = cls(challenge_key, bytes.fromhex(a_part)[:24], bytes.fromhex(b_part)[:24], marker)
        assert site.settings() == {"challenge_key": challenge_key, "a_part": a_part.upper(),
                                   "b_part": b_part.upper(), "c_part": c_part.upper(),
                                   "response_marker": marker}, "parts fail their check values"
        return site

    def settings(self):
        return {
            "challenge_key": self.challenge_key,
            "a_part": (self.a + kcv(self.a)).hex().upper(),
            "b_part": (self.b + kcv(self.b)).hex().upper(),
            "c_part": kcv(self.combined).hex().upper(),
            "response_marker": self.marker,
        }

    def agent_conf(self, **override):
        values = dict(self.settings(), **override)
        return "[site_auth]\n" + "".join("%s = %s\n" % kv for kv in values.items())

    def secrets(self):
        return list(self.settings().values())

    # Server challenge: "<64 hex>-<session>" answered with SHA-256 of key-<session + 1 in hex>.
    def session_digest(self, session: int) -> str:
        text = "%s-%08X" % (self.challenge_key, session)
        return hashlib.sha256(text.encode()).hexdigest().upper()

    def answer_challenge(self, challenge: str) -> str:
        m = re.fullmatch(r"([0-9A-F]{64})-(\d+)", challenge)
        assert m, challenge
        session = int(m.group(2))
        assert session & 0x80008000 == 0, session
        assert m.group(1) == self.session_digest(session), "the challenge is not the agent's"
        return self.session_digest(session + 1)

    # Authentication code: decrypt, check the host, answer the marker under the random key.
    def read_code(self, code_hex: str):
        assert re.fullmatch(r"(?:[0-9A-F]{16})+", code_hex), code_hex
        text = tdes_decrypt(self.combined, bytes.fromhex(code_hex)).decode()
        m = re.fullmatch(r"\|([0-9A-F]{48})\|AUTHENREQUEST\|([^|]+)\|([^|]+)\|\|", text)
        assert m and m.group(2) == m.group(3), text
        return bytes.fromhex(m.group(1)), m.group(2)

    def answer_code(self, code_hex: str, expected_host: str, key=None) -> str:
        random_key, host = self.read_code(code_hex)
        assert host == expected_host
        reply = (self.marker + "|" + os.urandom(4).hex()).encode()
        return tdes_encrypt(key or random_key, reply).hex().upper()
