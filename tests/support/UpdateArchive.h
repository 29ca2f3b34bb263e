/*
 * Packs a list of in-memory entries into a compressed tar and signs bytes with a throwaway Ed25519
 * key, without touching the disk. A test can take the entries of goodBundle, alter them, pack them
 * with tarXz and sign the result. Copies of one TestKey share the same key, so their signatures
 * and public key belong together.
 */
#pragma once

// Signed .tar.xz archives of a Quillo.app for the update tests: a key pair made
// for the run, and the archive built in memory with libarchive. Header-only, so
// only the tests that link libarchive and OpenSSL pay for it.
#include <QByteArray>
#include <QList>

#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <openssl/evp.h>

namespace UpdateArchive {

struct Entry
{
    QByteArray path;
    QByteArray content;
    // Permission bits only; whether the entry is a file or a folder comes from the flag below.
    int mode = 0644;
    bool directory = false;
};

inline QByteArray plist(const QByteArray &id, const QByteArray &build)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>" +
           id + "</string><key>CFBundleVersion</key><string>" + build + "</string></dict></plist>\n";
}

inline QList<Entry> goodBundle(const QByteArray &build = "11", const QByteArray &id = "ai.brightloom.kestro")
{
    return {{"Quillo.app/", {}, 0755, true},
            {"Quillo.app/Contents/Info.plist", plist(id, build)},
            {"Quillo.app/Contents/MacOS/Quillo", "#!/bin/sh\n", 0755}};
}

inline QByteArray tarXz(const QList<Entry> &entries)
{
    // The writer compresses straight into this buffer, so 4 MiB caps the compressed archive, and
    // the array must not be resized until the writer is closed.
    QByteArray out(4 * 1024 * 1024, '\0');
    size_t used = 0;
    archive *writer = archive_write_new();
    archive_write_add_filter_xz(writer);
    archive_write_set_format_pax_restricted(writer);
    archive_write_open_memory(writer, out.data(), size_t(out.size()), &used);
    for (const Entry &e : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.constData());
        archive_entry_set_filetype(entry, e.directory ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, e.mode);
        // The tar header stores the size, so it has to be set before the header is written.
        archive_entry_set_size(entry, e.content.size());
        archive_write_header(writer, entry);
        if (!e.content.isEmpty())
            archive_write_data(writer, e.content.constData(), size_t(e.content.size()));
        archive_entry_free(entry);
    }
    // Closing flushes the last compressed data and the end of the tar, so `used` is final only
    // from here and the truncation must come after.
    archive_write_close(writer);
    archive_write_free(writer);
    out.truncate(qsizetype(used));
    return out;
}

// A key pair made for the run: the raw public key, and a signer.
struct TestKey
{
    std::shared_ptr<EVP_PKEY> key;
    TestKey() : key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}
    QByteArray publicKey() const
    {
        QByteArray raw(32, '\0');
        size_t size = 32;
        EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char *>(raw.data()), &size);
        return raw;
    }
    QByteArray sign(const QByteArray &message) const
    {
        QByteArray signature(64, '\0');
        size_t size = 64;
        EVP_MD_CTX *context = EVP_MD_CTX_new();
        // Ed25519 does its own hashing, so no digest is named and the message goes in whole, in
        // one call.
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key.get());
        EVP_DigestSign(context, reinterpret_cast<unsigned char *>(signature.data()), &size,
                       reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()));
        EVP_MD_CTX_free(context);
        return signature;
    }
};

} // namespace UpdateArchive
