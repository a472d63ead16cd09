// Two P-256 keys and signatures that `openssl dgst -sha256 -sign` made, fixed here so that
// each platform's verifier is checked against OpenSSL's signer.
#pragma once

#include <string>

namespace qlmrdl::testing {

inline const std::string kKeyA =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEq2HZRtmiaLgXwdpkBwjJGbQn+PIe\n"
    "p9V6m29HxWfEFmmT5GHFQhTr5P0Xp0SeiiWVjUx6YUo7jbfu4ClBqLEOUg==\n"
    "-----END PUBLIC KEY-----\n";
inline const std::string kKeyB =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEeox+H0z1gIsE28Spdn4M23bevxzh\n"
    "E/rOTB1GlF3gMq7L5KL3a0aQD2Jy2oQL3JFPIc7zU0w+CE8o6f+vuceZrA==\n"
    "-----END PUBLIC KEY-----\n";
// Keys the program must refuse: P-384, and key A's point in compressed form.
inline const std::string kKeyP384 =
    "-----BEGIN PUBLIC KEY-----\n"
    "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAEkYcO6+/KcRdg8JUuTDOxsh65DUZaPDag\n"
    "aFi2PJnc+uxokKFDOJ2G6PkEOlMQ5mTBaklC12qQuv4ACWbJfFI4NyfiqWvU99ZT\n"
    "sixjwnxLZcz4KXYnVgETdSZMS9Aj+JLb\n"
    "-----END PUBLIC KEY-----\n";
inline const std::string kKeyACompressed =
    "-----BEGIN PUBLIC KEY-----\n"
    "MDkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDIgACq2HZRtmiaLgXwdpkBwjJGbQn+PIe\n"
    "p9V6m29HxWfEFmk=\n"
    "-----END PUBLIC KEY-----\n";

inline const std::string kMessage1 = "{\"formatVersion\": 1, \"parts\": []}\n";
inline const std::string kMessage2 = "{\"formatVersion\": 1, \"parts\": [2]}\n";
inline const std::string kMessage3 = "short r 182\n";

inline const std::string kSigA1(
    "\x30\x44\x02\x20\x29\x16\x53\x76\x34\xff\x33\xf1\xc2\x6f\xb1\xab"
    "\xb8\xa4\x00\x61\xfa\xd2\xc2\x69\x95\xbc\x38\xc7\x84\x19\x27\xa1"
    "\x59\x53\x79\x28\x02\x20\x2f\xbb\xf2\xed\x58\xfd\x5a\x02\x5c\x85"
    "\xcc\x05\x79\x69\x18\xd5\xd5\xb2\x28\xad\x0a\x51\xf4\xd1\x86\x2f"
    "\x13\xc2\x45\xb2\x55\x38",
    70);
inline const std::string kSigB1(
    "\x30\x44\x02\x20\x14\x92\x4b\x0c\x62\x7e\x2e\x2b\x86\xed\x81\x94"
    "\x05\x40\x77\x8a\xbf\xfb\xe2\xe3\xe2\xec\x20\x71\xbc\x0f\xaa\x04"
    "\xbe\xa5\x00\xb6\x02\x20\x33\x19\x52\xc5\x73\x1b\x6a\x1c\xa0\xbb"
    "\x46\x0f\x2f\x07\x58\x9a\x02\xb0\x84\x1b\x07\x5f\x05\x27\x46\xda"
    "\x2a\x3d\xcd\xe7\x26\x0b",
    70);
// s needs a sign byte: 33 bytes.
inline const std::string kSigA2(
    "\x30\x45\x02\x20\x7f\x85\x68\xeb\xe5\xd6\x37\x26\x92\x64\x66\xe0"
    "\x0f\x84\x78\x7a\xee\x52\xaf\x7e\xae\x9a\xc1\xbc\xdb\x38\xad\xdd"
    "\xab\x97\xd0\x0b\x02\x21\x00\xb6\xa0\xdc\xf0\x63\x64\x4e\x5b\x08"
    "\x5c\x84\xa9\xd0\x8c\x42\x56\x18\xb4\x05\xfd\x4f\xda\x7b\xbb\xe5"
    "\x4e\xa7\xba\x82\x0b\x6d\xb7",
    71);
// r takes 31 bytes: the verifier must pad it.
inline const std::string kSigA3(
    "\x30\x43\x02\x1f\x4f\x04\x9f\x22\x09\x0d\x9b\x1f\xc1\x00\x55\xf0"
    "\xf2\x8a\xef\x47\xe3\x77\x86\xc5\x27\x7f\x2d\xdd\xc1\xe0\x8a\xfa"
    "\xb1\x8e\x55\x02\x20\x3c\x84\xd0\x00\xdb\xe6\x3f\xa0\x8a\xbf\xe3"
    "\x6f\x1c\x92\x63\xfe\x25\x66\x8b\xa3\xce\x0c\x2e\xce\x99\xc6\x10"
    "\x18\x20\xf0\xe7\x09",
    69);

}  // namespace qlmrdl::testing
