// Fixed small keys for workloads that use many key objects: importing
// them is fast and deterministic where generating is neither.
#ifndef OV_TESTS_SUPPORT_FIXED_KEYS_H
#define OV_TESTS_SUPPORT_FIXED_KEYS_H

namespace ovtest {

inline constexpr char kRsaPem[] =
    "-----BEGIN RSA PRIVATE KEY-----\n"
    "MIIBOQIBAAJBAKrUoXugJ81/BPSLZnxeUzyZ68/Ro6ozPn8+bGp5jP7/LqjvK6Jq\n"
    "ilUogcQs7EqjOIJcpjI+1UtCVkoMPqWKOAUCAwEAAQJAMsmcaMColLOaqYl4Iql4\n"
    "XZ/1N4e//K3XesT4Pn98p6KBsWCph+qEShjTCxDlOYSSgxiRJYs+t+ARcdytU9Wm\n"
    "gQIhANkzKRmugoiE242jk1EucsAAVHlXJfTeVi0m55u2gUT9AiEAyVjxLiruhXVP\n"
    "xtNX9a9Shs65IL2Axry35xoF5uHAcakCIG1SHMu6VCUWidM+k7V2pXcSM3JndMlM\n"
    "5x8Ox+BN+b6ZAiB1Swzk2jmtIVPh/YhGJWYsBg0ul3aHT7TKOgyqHWTgUQIgZaUS\n"
    "v6eP7SH8+LFbdDf4CQyxviSQbNoU1naOayBhZDk=\n"
    "-----END RSA PRIVATE KEY-----\n";

inline constexpr char kDsaPem[] =
    "-----BEGIN DSA PRIVATE KEY-----\n"
    "MIIBzAIBAAKBgQDS1TP+CL8pvjqVCOYR9y8z5rEDX2mAGbT1gqw1lqVXmyN7EsD6\n"
    "x4qNQqTRr0C/NGv1ZY1cDqE0F+q8a0Np3ZleEe4EFLZ+yaAu6pxeGbdNplxeMsSV\n"
    "Zr4DHo4WfpU3eYPGDIq3LLClc85c1h4zhnXpI1eXe3k6fxvXdWFFL2etRwIdAMb1\n"
    "w5STM3OmVNUHtSiiiPRu6aV/30gmzzqd0Z0CgYEAm4hyOD+l2ebcysZPsbztaWsD\n"
    "2PzNOurZzNy+0kadGabpTOnr8Nn7Rn4SOByNZqgRFwIJivpon6MVeVKdh6IsmB0O\n"
    "GrgUTwKMBQjB3yNPle97+++jrJ+ZWVghT+cdZXqIeXWcqpQFKWvmeMn4+6XUK3vg\n"
    "pabXXCwM0v/yDS6v+30CgYBoaTv3SaRsfq+xS/McZE3bOZf4iHuUCl5BSYorSSo5\n"
    "tkCj0HhU7LiBCWVFq2NysGnFfaeoc8EHcjuhu3wyqqRhdtbW0lfrAWQPME1PXmO7\n"
    "SFySGlstlL2Hm3JNZDBzakKgbaIHxHBaJbCg4MXuO0dLD5zDy5K0vVZuYoHGvUaB\n"
    "+wIdAJycgG1m4D3pVZAqF45ykkpsDzuynbQ17sx/1Lc=\n"
    "-----END DSA PRIVATE KEY-----\n";

// The 768-bit MODP group of RFC 2409 (Oakley group 1), generator 2.
inline constexpr char kDhPrime[] =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74"
    "020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B302B0A6DF25F1437"
    "4FE1356D6D51C245E485B576625E7EC6F44C42E9A63A3620FFFFFFFFFFFFFFFF";

}  // namespace ovtest

#endif  // OV_TESTS_SUPPORT_FIXED_KEYS_H
