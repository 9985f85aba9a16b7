/*
 * Creates signing keys, signs release descriptions and extends the chain that passes trust from
 * one key to the next. A key pair from keygen feeds the other two: handover lets the current key
 * vouch for a successor, and sign attaches the resulting chain, whose last key must be the one
 * signing. Keys travel as base64 text and are compared as such. The helpers turn each failed read,
 * parse or write into a CommandError. In sign and handover the output file is written after the
 * checks, so a refused request leaves the old file in place.
 */
#include "tools/release/release_commands.h"

#include <QFile>
#include <QSaveFile>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/update/release_format.h"
#include "app/update/update_info.h"
#include "app/update/update_kind.h"
#include "core/digest.h"
#include "core/ed25519.h"
#include "core/encoding.h"
#include "core/time_stamp.h"

namespace lumora::release {
namespace {

using Json = nlohmann::ordered_json;

// An empty file also ends in the error: inserting a stream buffer that yields no characters sets
// the fail bit on content.
std::string readFile(const std::string& path, const std::string& what) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    if (!in || !(content << in.rdbuf())) {
        throw CommandError("cannot read " + what + " " + path);
    }
    return content.str();
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// The secret seed in a key file written by keygen.
std::string readSeed(const std::string& path) {
    // The trailing newline that keygen writes has to go before decoding. 32 bytes is the size of
    // an Ed25519 seed, so other base64 text is refused here.
    const auto seed = core::base64Decode(trimmed(readFile(path, "key file")));
    if (!seed || seed->size() != 32) {
        throw CommandError("key file " + path + " does not hold a signing key");
    }
    return *seed;
}

Json readJson(const std::string& path, const std::string& what) {
    // With exceptions switched off, a syntax error comes back as a discarded value, which is
    // turned into a CommandError naming the file.
    Json value = Json::parse(readFile(path, what), nullptr, false);
    if (value.is_discarded()) {
        throw CommandError(what + " " + path + " is not JSON");
    }
    return value;
}

// Replaces path as a whole: readers see the old file or the new one, never a part.
void writeWhole(const std::string& path, const std::string& content) {
    // QSaveFile writes to a temporary file and renames it over path in commit(). Leaving this
    // function without a successful commit discards the temporary file.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(content.data(), static_cast<qint64>(content.size())) !=
            static_cast<qint64>(content.size()) ||
        !file.commit()) {
        throw CommandError("cannot write " + path + ": " + file.errorString().toStdString());
    }
}

// Creates path with owner-only access; an existing file is an error, never replaced.
void writeNew(const std::string& path, const std::string& content, QFile::Permissions mode) {
    QFile file(QString::fromStdString(path));
    // NewOnly makes the existence test and the creation one step, so a file that appears after an
    // earlier check is still not overwritten. flush() pushes buffered bytes out, so that a full
    // disk is noticed here.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, mode) ||
        file.write(content.data(), static_cast<qint64>(content.size())) !=
            static_cast<qint64>(content.size()) ||
        !file.flush()) {
        // The reason is copied first because close() and remove() reset the file's error.
        const std::string reason = file.errorString().toStdString();
        // An open file means this call created it and then failed to fill it, so the partial file
        // is removed. If open() itself failed, path may be someone's existing file and stays.
        if (file.isOpen()) {
            file.close();
            file.remove();
        }
        throw CommandError("cannot create " + path + ": " + reason);
    }
}

std::string publicKeyOf(const std::string& seed) {
    return core::base64Encode(core::ed25519PublicKey(seed));
}

// A public key given as its text or as a file holding it.
std::string readPublicKey(const std::string& given) {
    std::string text = given;
    // Key text wins over a file of the same name; the disk is consulted only when given does not
    // decode as a key.
    if (!update::decodeKey(text) && QFile::exists(QString::fromStdString(given))) {
        text = trimmed(readFile(given, "public key file"));
    }
    if (!update::decodeKey(text)) {
        throw CommandError("\"" + given + "\" is not a public key (44 characters of base64)");
    }
    return text;
}

Json readChain(const std::string& path) {
    Json chain = readJson(path, "chain");
    if (!chain.is_array()) {
        throw CommandError("chain " + path + " is not a list of links");
    }
    for (const Json& link : chain) {
        for (const char* field : {"from", "to", "proof"}) {
            // The order matters: indexing a const object with a missing key is undefined, so
            // contains() must come before link[field].
            if (!link.is_object() || !link.contains(field) || !link[field].is_string()) {
                throw CommandError("chain " + path + " has a link without \"" + field + "\"");
            }
        }
    }
    if (chain.size() > update::kMaxChainLinks) {
        throw CommandError("chain " + path + " is longer than " +
                           std::to_string(update::kMaxChainLinks) + " links");
    }
    return chain;
}

// Fills in the digest and size of one installer, replacing values the payload already had for that
// kind. Repeating a kind therefore keeps the last file.
void addFile(Json& payload, const std::string& argument) {
    // Only the first '=' splits, so "deb=out/a=b.deb" gives kind "deb" and path "out/a=b.deb".
    // Without one, substr(0, npos) is the whole argument, and the test below throws before equals
    // + 1 is used.
    const auto equals = argument.find('=');
    const auto kind = update::UpdateKind::named(argument.substr(0, equals));
    if (equals == std::string::npos || !kind) {
        throw CommandError("--file wants exe=PATH or deb=PATH, not \"" + argument + "\"");
    }
    const std::string path = argument.substr(equals + 1);
    const auto sum = core::sha256File(path);
    const auto size = QFile(QString::fromStdString(path)).size();
    if (!sum || size <= 0) {
        throw CommandError("cannot read installer " + path);
    }
    payload[update::digestField(kind->name)] = core::hexLower(*sum);
    payload[update::bytesField(kind->name)] = size;
}

// The rules the application applies, so that a description it would refuse is never made.
void checkPayload(const Json& payload, core::WallTime now) {
    if (payload.value("product", std::string()) != update::kReleaseProduct) {
        throw CommandError("payload \"product\" must be \"" + std::string(update::kReleaseProduct) +
                           "\"");
    }
    const auto expires = payload.contains("expires") && payload["expires"].is_string()
                             ? core::parseZonedTimestamp(payload["expires"].get<std::string>())
                             : std::nullopt;
    if (!expires) {
        throw CommandError("payload \"expires\" must be an ISO 8601 date-time with Z or an offset");
    }
    // An expiry equal to now is already refused, while one exactly kLongestValidity ahead still
    // passes.
    if (!(now < *expires)) {
        throw CommandError("payload \"expires\" is in the past");
    }
    if (*expires - now > update::kLongestValidity) {
        throw CommandError("payload \"expires\" is more than 400 days ahead");
    }
    static const std::regex kDigest("^[a-f0-9]{64}$");
    int kinds = 0;
    for (const auto& kind : {update::UpdateKind::exe(), update::UpdateKind::deb()}) {
        const std::string field = update::digestField(kind.name);
        // The digest field decides whether a kind is present; without it, that kind's version and
        // size are not looked at.
        if (!payload.contains(field)) {
            continue;
        }
        ++kinds;
        if (!payload[field].is_string() ||
            !std::regex_match(payload[field].get<std::string>(), kDigest)) {
            throw CommandError("payload \"" + field + "\" must be 64 lowercase hex digits");
        }
        // The payload goes through the update code's own parser as text, once per kind present.
        if (!update::parseVersionJson(payload.dump(), kind.name)) {
            throw CommandError("payload needs \"" + update::versionField(kind.name) +
                               "\" like 1.0.1005+1005 and \"" + update::bytesField(kind.name) +
                               "\" above 0");
        }
    }
    if (kinds == 0) {
        throw CommandError("payload describes no installer (exeSha256 or debSha256)");
    }
}

}  // namespace

void keygen(const std::string& secretPath, std::ostream& out) {
    const std::string publicPath = secretPath + ".pub";
    if (QFile::exists(QString::fromStdString(secretPath)) ||
        QFile::exists(QString::fromStdString(publicPath))) {
        throw CommandError(secretPath + " or " + publicPath + " exists already");
    }
    const core::Ed25519KeyPair pair = core::ed25519Generate();
    const std::string publicKey = core::base64Encode(pair.publicKey);
    writeNew(secretPath, core::base64Encode(pair.seed) + "\n",
             QFile::ReadOwner | QFile::WriteOwner);
    // The two files exist together or not at all: if the public key cannot be written, the secret
    // one just created is removed.
    try {
        writeNew(publicPath, publicKey + "\n",
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    } catch (...) {
        QFile::remove(QString::fromStdString(secretPath));
        throw;
    }
    out << "secret key: " << secretPath << "\n"
        << "public key: " << publicPath << "\n"
        << publicKey << "\n";
}

void sign(const SignRequest& request, core::WallTime now, std::ostream& out) {
    const std::string seed = readSeed(request.keyPath);
    Json payload = readJson(request.payloadPath, "payload");
    if (!payload.is_object()) {
        throw CommandError("payload " + request.payloadPath + " is not a JSON object");
    }
    // Only a missing product is filled in; a different one is left for checkPayload to refuse.
    if (!payload.contains("product")) {
        payload["product"] = std::string(update::kReleaseProduct);
    }
    for (const auto& file : request.files) {
        addFile(payload, file);
    }
    checkPayload(payload, now);
    const std::string signer = publicKeyOf(seed);
    const Json chain = request.chainPath.empty() ? Json::array() : readChain(request.chainPath);
    if (!chain.empty() && chain.back()["to"] != signer) {
        throw CommandError("chain " + request.chainPath + " does not end at the signing key " +
                           signer);
    }
    // Serialized once, because the signature covers these exact bytes, not their base64 form.
    // Dumping again with other spacing or field order would give bytes that the signature does not
    // match.
    const std::string bytes = payload.dump();
    Json document;
    document["signed"] = core::base64Encode(bytes);
    document["signer"] = signer;
    document["chain"] = chain;
    document["signature"] = core::base64Encode(core::ed25519Sign(seed, bytes));
    writeWhole(request.outPath, document.dump(2) + "\n");
    out << "signed " << request.outPath << " with " << signer << " (" << chain.size()
        << " hand-overs), expires " << payload["expires"].get<std::string>() << "\n"
        << bytes << "\n";
}

void handover(const std::string& keyPath, const std::string& toKey, const std::string& chainPath,
              std::ostream& out) {
    const std::string seed = readSeed(keyPath);
    const std::string from = publicKeyOf(seed);
    const std::string to = readPublicKey(toKey);
    if (to == from) {
        throw CommandError("a key cannot hand over to itself");
    }
    Json chain =
        QFile::exists(QString::fromStdString(chainPath)) ? readChain(chainPath) : Json::array();
    // Links must join up: after A -> B, only B can add the next one. A missing or empty chain may
    // start at any key.
    if (!chain.empty() && chain.back()["to"] != from) {
        throw CommandError("chain " + chainPath + " ends at " +
                           chain.back()["to"].get<std::string>() + ", not at " + from);
    }
    // No key may return: with A -> B and B -> C, C cannot hand over to A, which is the "from" of
    // the first link.
    for (const Json& link : chain) {
        if (link["from"] == to || link["to"] == to) {
            // NOLINTNEXTLINE(performance-inefficient-string-concatenation): once, then thrown
            throw CommandError("key " + to + " was trusted earlier in " + chainPath);
        }
    }
    // readChain accepts a chain of exactly kMaxChainLinks, which sign can still use, but here one
    // more link has to fit.
    if (chain.size() >= update::kMaxChainLinks) {
        throw CommandError("chain " + chainPath + " is full");
    }
    // The outgoing key signs a message built from both keys, so the proof is tied to this pair and
    // direction.
    chain.push_back(Json{
        {"from", from},
        {"to", to},
        {"proof", core::base64Encode(core::ed25519Sign(seed, update::handoverMessage(from, to)))}});
    writeWhole(chainPath, chain.dump(2) + "\n");
    out << "chain " << chainPath << ": " << from << " -> " << to << " (" << chain.size()
        << " links)\n";
}

}  // namespace lumora::release
