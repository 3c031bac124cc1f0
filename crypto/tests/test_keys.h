// Fixed RSA keys for the tests (generated once for them; they protect nothing)
// and small helpers over OpenSSL used as the reference.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>

namespace crtest {

inline const char kKey1024Pem[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIICdgIBADANBgkqhkiG9w0BAQEFAASCAmAwggJcAgEAAoGBAMGV91jIvNx7eWUu\n"
    "ERpm6kYyEXMwU/PjO1LIcYQw27MWFTmADdEgMdbxt+6QTJ4offG0Es4s8/QnuHRS\n"
    "M+2JVena4t9HSARAxdanfuu+noYCDHvMZTICeN153g8iJrB5q+K14YGc3KchbEFF\n"
    "hhOcb2HvgyzJoJrXUElykDNEP18XAgMBAAECgYBniz1H4ecSz4B5HBDN3GpGrZUj\n"
    "1Z+x/cLHXqtJF5EL0y37GYFKcDv4SkYldk1k8yeaVsUQPn8mAvDoVuerkB/BDXv8\n"
    "I5NiBFawVFtzKfd+fwIICs4sIngDim4/vdiexAmZfn3k2hJE3vZ8hf0d18ofP2uv\n"
    "I/4H0NMUEDOwFLKpEQJBAOpGiNVe1t9rH+KhSkldi8YFbDCi99Cx1HXyjWD5Vy+o\n"
    "5RIkd3FsijO7QxfhlBIdu+2Fq7o4qU0OOHDxYz6YdYMCQQDTiX+m3HkV3X3TuMEC\n"
    "5fp+ZMBDKCur3kX6SBBlfg6pfRnFKVkozPinFyp118RBTbn6QcEJd6k4Jqi1uq3I\n"
    "X8/dAkADUxDqBjiCXyDKtIM7W0p6euU4I3fkzEE5k0GSWLd2A62Mflv7jhC//y5K\n"
    "jnbtcuKR0k3HjLpKT6NZZvODleJFAkBkalLkXKhGDtxaEsvcmlssgJsbxgflECBb\n"
    "zLWr2AkRv8bp5tTiH1qxxrdrNT9+WG0+NNRzsA/uDbvseG9iPMkpAkEArbqfGuqx\n"
    "rgN9YWZAxJHJEDW6PLksCjIapTPWCmlcQPPXCzNpgm+yGQ02HKNBLc1yqFsAxw41\n"
    "dl/sXRrzwi7tpg==\n"
    "-----END PRIVATE KEY-----\n"
    ;

inline const char kKey2048Pem[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIIEvgIBADANBgkqhkiG9w0BAQEFAASCBKgwggSkAgEAAoIBAQC438A9dSCsdXXg\n"
    "phJti+ETuhtgB8QxcJQx2Wp+0AjCNqCjof8dqfMDkG2O1PyXRIFFwNMyRwo8vtcL\n"
    "HkwNZTQ/R7VvM6qeXdDH7hMpSg9FK2I77MK0Wqw0gg4DmP2CIAyJji0X5nM/QEga\n"
    "00LCFtfYhby3WC526Ep3rfRg/SXJKAVDcgK4NL/jlnZNTTW8MMRFGokQHwti9Usi\n"
    "mN79Jr7PowEGw0z1dy1jugMJgsLYBb/PPlFBbTSoW1pWnYTlFoX+TPqNBN7q7ER7\n"
    "mSyBn5D4DxN12GWBvdH7zGZeL8WAdG0PiyWXBNQguP1DpkaXu8swRUnZs8E1RDY1\n"
    "Blp8m5+1AgMBAAECggEAAnC0zDQWlmljOzXMRhvmKz6Fi/uW/PsbKqJ+UVbd8Old\n"
    "Mpw5zJrVSL1V4P9oOtxhJHNhxNOM3UFP+/TEolhEVdRI//1INIFNLYCYl7p5pqPe\n"
    "1qb9TfmnNWdvhimKuQnOl9TFirI4bAD6sqxP37pYT5MEGa7XO/zQKy/SPJszDuC/\n"
    "BtQwkd2PqqN9+KmoyooyTvo/6rfJPWT7hg9VUXypBajO8MxV4o5EjIGA+upbNten\n"
    "xJ6FgqC/qTl2zY68qh7gv2v75HNkcT0SZ1vprNHUjM6knivj0ZdbGXbybzRzG4S+\n"
    "lmodJV6rWQaXZoF1m5FOQh/D+DmitmMCA0c8dlm+5QKBgQD1en+h8hjq3uTsOqUg\n"
    "tSPaIwDuknjG35qOkkHChVnbiSqV5QfNjKMmw0Rbkmbay3xVsAk7myiMvgpuXO5K\n"
    "lzW7hym5rhZcO4Fzho4axZ00DIbTvDuhOQ1PGtfhp5CVqOCLR6AKmlFsmoePtEge\n"
    "kmlg7dHrECOsY8e7baB/xZO0gwKBgQDAzEXEV+3XRdm46PeygOy4f9y3pTQ/TaKV\n"
    "NcqOgA6T6BBpy6IBtwjuWwQtTNo5iH2YBt+DPChpdFhkh74xHBKS0CGr+kCrA7IW\n"
    "6XiQOMnLCuy48S2f1ybpyDMZB42wLchmrfbyf5pJ8L85YmHztFMfCYIFyTjoO8FS\n"
    "niK8hH/VZwKBgQDl7D7vqJq+Ite4i5Vu9TsHbhHJY1fMrlNNhqAhWlW30toYW9Tb\n"
    "KgcGn46/VnkQJdfnSmLbeZCZgsayaEiphMfHRepHCE/ZQ8MUOcuQN9fukG0YlQ4l\n"
    "DBLzLOlXamN6ShtHWWcFh1UMrBCdAPcr62bYauhbi1pedXb2js/t3VljkQKBgGI8\n"
    "c1wM9YpX9A0M35EbsgJ8XAlS6yFKPIpMo04in8rrVtmhQYYgLjPNOn6ehx8DlgMN\n"
    "lXu3/ltlRdjLdbRuOmSGGnIXjDXXJzoXcjACT4fepCnD8dxc813xfV/GgoJ/gXoY\n"
    "MBj1vbbpLXZe08wqWKQa4x5xnkZulB21p7tow/4HAoGBAM/CfGM/ggf8Ig07zYTc\n"
    "xItrDNB1OLKR9GYch816fRYpwBB/4Aj5Vt7H/STlTibJ2Sv7W8xhINkE3dS/ECkN\n"
    "xvPwag4JLO4ZWzoLAkAGflQfBT+aVW/OO58cjsO6psGo6Ak+UpyHJVeER4D8CV+X\n"
    "TKUxAYN2JJgHKmzuiI3mFf+6\n"
    "-----END PRIVATE KEY-----\n"
    ;

// Private key from a PEM text (the caller frees it).
inline EVP_PKEY* LoadPrivate(const char* pem) {
  BIO* bio = BIO_new_mem_buf(pem, -1);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return key;
}

// The public half of a key, as a key of its own.
inline EVP_PKEY* PublicOf(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  EVP_PKEY* pub = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return pub;
}

}  // namespace crtest
