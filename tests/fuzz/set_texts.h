// A set's texts for the set readers' fuzz target and its seeds: a manifest, its signatures
// in both forms and the public key that verifies them, made once with minisign (-G -W, then
// -S and -S -l with the trusted comment "PX41DN-update 2.4.1"). The secret key was not kept:
// a changed manifest needs a new key pair, and the three signed texts made again with it.
#pragma once

namespace fuzz_set_texts {

inline constexpr const char* PUBLIC_KEY =
    "untrusted comment: minisign public key 31B128B2F24C6F00\n"
    "RWQAb0zysiixMfHlXCLE89QwDqpYxvgO06ubmKPwSv4KtyL12qwK+KmB\n";

inline constexpr const char* MANIFEST =
    "{\"name\": \"PX41DN-update\", \"version\": \"2.4.1\", \"models\": [\"PX41DN\"], \"files\": "
    "[{\"kind\": \"firmware\", \"file\": \"fw.efm\", \"size\": 4096, \"sha256\": "
    "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"}]}\n";

inline constexpr const char* SIGNATURE_PREHASHED =
    "untrusted comment: signature from minisign secret key\n"
    "RUQAb0zysiixMVMlQZK3KZa8x2QuqKX0fkSH++3XdWQ03ExAbvXIzP763THMPOLSf1XZcp1wSvRdWLrI3NjtjB4G8cil+"
    "0euDA4=\n"
    "trusted comment: PX41DN-update 2.4.1\n"
    "2k46oJCGx2mk1ELSPEiGlL232t2WpJcDtAkabigErl8PZgaL5bvFoR+6t4TbDd6c1N9GCtVULSCICW3f8izlAA==\n";

inline constexpr const char* SIGNATURE_LEGACY =
    "untrusted comment: signature from minisign secret key\n"
    "RWQAb0zysiixMRIuWjrsjyydceLME0/zJH/G68z4uzah7aDLEZT3eBvRFFOatYu54SlHT5kMi0Lk8lQH6j3+"
    "VzmNfRuk7sZbvQY=\n"
    "trusted comment: PX41DN-update 2.4.1\n"
    "t8/umZhDDj7/Ap+Z/pQu6r/ycK8vMl4Zoo+4RZjl8pEJQnHDMTUACRYI3giKFHHhSUpgup41KPoKxS0ldgjsBg==\n";

} // namespace fuzz_set_texts
