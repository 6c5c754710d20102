# Signs tokens with PyJWT (python3-jwt) and python3-cryptography keys and
# prints one JSON line per case: {"name", "token", "store", ...} where store
# is "key" (SubjectPublicKeyInfo in "key"), "hmac" (secret in "key"),
# "jwks" (the set in "jwks") or "thumbprint" (trusted thumbprints in
# "thumbprints"). Standard Base64 everywhere except JWK members.
# Usage: python3 pyjwt_tokens.py TREE_DIR
import base64, hashlib, json, os, sys

import jwt
from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa

trees = sys.argv[1]
payload = {"iss": "peer", "n": 7}
b64 = lambda b: base64.b64encode(b).decode()
url = lambda b: base64.urlsafe_b64encode(b).decode().rstrip("=")


def spki(key):
    return key.public_key().public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)


def member(key, alg, **fields):
    numbers = key.public_key().public_numbers()
    size = lambda n: (n.bit_length() + 7) // 8
    if isinstance(key, rsa.RSAPrivateKey):
        fields.update(kty="RSA", n=url(numbers.n.to_bytes(size(numbers.n), "big")),
                      e=url(numbers.e.to_bytes(size(numbers.e), "big")))
    else:
        length = (key.curve.key_size + 7) // 8
        fields.update(kty="EC", crv={256: "P-256", 384: "P-384", 521: "P-521"}[key.curve.key_size],
                      x=url(numbers.x.to_bytes(length, "big")), y=url(numbers.y.to_bytes(length, "big")))
    fields.update(use="sig", alg=alg)
    return fields


def emit(**case):
    print(json.dumps(case))


def load(name):
    with open(os.path.join(trees, name + ".pem"), "rb") as f:
        return x509.load_pem_x509_certificate(f.read())


def load_key(name):
    with open(os.path.join(trees, name + ".key"), "rb") as f:
        return serialization.load_pem_private_key(f.read(), None)


rsa_key = rsa.generate_private_key(65537, 2048)
curves = {"ES256": ec.SECP256R1(), "ES384": ec.SECP384R1(), "ES512": ec.SECP521R1()}
for bits in (256, 384, 512):
    secret = os.urandom(bits // 8)
    emit(name="HS%d" % bits, token=jwt.encode(payload, secret, "HS%d" % bits), store="hmac", key=b64(secret))
    alg = "RS%d" % bits
    emit(name=alg, token=jwt.encode(payload, rsa_key, alg), store="key", key=b64(spki(rsa_key)))
    emit(name=alg + " kid", token=jwt.encode(payload, rsa_key, alg, headers={"kid": "r"}), store="jwks",
         jwks={"keys": [member(rsa_key, alg, kid="r")]})
    alg = "ES%d" % bits
    ec_key = ec.generate_private_key(curves[alg])
    emit(name=alg, token=jwt.encode(payload, ec_key, alg), store="key", key=b64(spki(ec_key)))
    emit(name=alg + " kid", token=jwt.encode(payload, ec_key, alg, headers={"kid": "e"}), store="jwks",
         jwks={"keys": [member(ec_key, alg, kid="other-kid-first", **{"x5t": "x"}), member(ec_key, alg, kid="e")]})

# Thumbprints of the committed trees, routed by "x5t", "x5t#S256" and "x5c".
leaf, intermediate, root = load("ec-leaf"), load("ec-int"), load("ec-root")
der = lambda c: c.public_bytes(serialization.Encoding.DER)
leaf_key = load_key("ec-leaf")
s1, s256 = url(hashlib.sha1(der(leaf)).digest()), url(hashlib.sha256(der(leaf)).digest())
x5c = [b64(der(c)) for c in (leaf, intermediate, root)]
emit(name="ES256 x5t", token=jwt.encode(payload, leaf_key, "ES256", headers={"x5t": s1}), store="jwks",
     jwks={"keys": [member(leaf_key, "ES256", x5t=s1)]})
emit(name="ES256 x5t#S256", token=jwt.encode(payload, leaf_key, "ES256", headers={"x5t#S256": s256}), store="jwks",
     jwks={"keys": [member(leaf_key, "ES256", **{"x5t#S256": s256})]})
emit(name="ES256 x5c by key set", token=jwt.encode(payload, leaf_key, "ES256", headers={"x5c": x5c}), store="jwks",
     jwks={"keys": [member(leaf_key, "ES256", **{"x5t#S256": s256})]})
emit(name="ES256 x5c by thumbprint", token=jwt.encode(payload, leaf_key, "ES256", headers={"x5c": x5c}),
     store="thumbprint", thumbprints=[b64(hashlib.sha256(der(root)).digest())])
int_key = load_key("rsa-int")
rsa_int = load("rsa-int")
emit(name="RS256 x5c by thumbprint", token=jwt.encode(payload, int_key, "RS256", headers={"x5c": [b64(der(rsa_int))]}),
     store="thumbprint", thumbprints=[b64(hashlib.sha1(der(rsa_int)).digest())])
