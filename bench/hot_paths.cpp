// In-memory hot paths, so that a change to one of them can be compared in one run:
// LZMS block reading (and wimlib alone on the same blocks), our raw LZMS decoder and wimlib's
// side by side on the same raw blocks, hashing every byte twice, and the tar walk over many
// small files.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <wimlib.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "block_compressor.h"
#include "codec/lzms_block_reader.h"
#include "codec/lzms_container.h"
#include "codec/lzms_decoder.h"
#include "core/text.h"
#include "crypto/sha256.h"
#include "crypto/sha256_engine.h"
#include "extract/tar_extractor.h"
#include "manifest/manifest.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Mixed like a game's files: a third text, a third structured binary, a third media-like noise.
Bytes GameLikeData(size_t size) {
  Bytes data(size);
  std::mt19937_64 rng(7);
  static const char* const kWords[] = {"quelmora ", "texture ", "shader ", "dialogue\n", "0x3F2A "};
  const size_t third = size / 3;
  for (size_t i = 0; i < third;) {
    const char* w = kWords[rng() % 5];
    for (; *w != '\0' && i < third; ++w)
      data[i++] = static_cast<uint8_t>(*w);
  }
  for (size_t i = third; i < 2 * third; ++i) {
    data[i] = (i % 16 < 4) ? static_cast<uint8_t>(i >> 8) : static_cast<uint8_t>(rng() % 12);
  }
  for (size_t i = 2 * third; i < size; ++i)
    data[i] = static_cast<uint8_t>(rng());
  return data;
}

constexpr size_t kDataSize = 48u << 20;

const Bytes& Data() {
  static const Bytes data = GameLikeData(kDataSize);
  return data;
}

const Bytes& Stream(uint32_t blockSize) {
  static std::map<uint32_t, Bytes> streams;
  auto it = streams.find(blockSize);
  if (it == streams.end()) {
    Bytes stream;
    qlmrdl::pack::BlockCompressor compressor(
        blockSize, 2, [&](const uint8_t* d, size_t n) { stream.insert(stream.end(), d, d + n); });
    compressor.Write(Data().data(), Data().size());
    compressor.Finish();
    it = streams.emplace(blockSize, std::move(stream)).first;
  }
  return it->second;
}

qlmrdl::ByteSource Memory(const Bytes& bytes) {
  auto offset = std::make_shared<size_t>(0);
  return [&bytes, offset](uint8_t* buffer, uint64_t capacity) -> uint64_t {
    const size_t n = std::min<size_t>(capacity, bytes.size() - *offset);
    std::memcpy(buffer, bytes.data() + *offset, n);
    *offset += n;
    return n;
  };
}

void LzmsBlockReader(benchmark::State& state) {
  const Bytes& stream = Stream(static_cast<uint32_t>(state.range(0)) << 20);
  Bytes out(4 << 20);
  for (auto _ : state) {
    qlmrdl::LzmsBlockReader reader(Memory(stream));
    while (reader.Read(out.data(), out.size()) != 0) {
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataSize));
  state.counters["ratio"] = static_cast<double>(stream.size()) / kDataSize;
}
BENCHMARK(LzmsBlockReader)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// wimlib on the same raw blocks, without the stream and container layers around it.
void WimlibAlone(benchmark::State& state) {
  const Bytes& stream = Stream(static_cast<uint32_t>(state.range(0)) << 20);
  struct Block {
    const uint8_t* data;
    uint32_t compressed, size;
  };
  std::vector<Block> blocks;
  for (size_t at = qlmrdl::kStreamHeaderSize; at < stream.size();) {
    const uint32_t containerSize = qlmrdl::LoadLe32(&stream[at]);
    const uint32_t size = qlmrdl::LoadLe32(&stream[at + 4]);
    const uint8_t* container = &stream[at + 8];
    const uint32_t compressed = qlmrdl::LoadLe32(container + qlmrdl::kContainerHeaderSize);
    blocks.push_back({container + qlmrdl::kContainerHeaderSize + 4, compressed, size});
    at += 8 + containerSize;
  }
  wimlib_decompressor* d = nullptr;
  wimlib_create_decompressor(WIMLIB_COMPRESSION_TYPE_LZMS, 64 << 20, &d);
  Bytes out(16 << 20);
  for (auto _ : state) {
    for (const Block& b : blocks) {
      if (b.compressed == b.size) {
        std::memcpy(out.data(), b.data, b.size);
      } else if (wimlib_decompress(b.data, b.compressed, out.data(), b.size, d) != 0) {
        state.SkipWithError("wimlib refused a block");
      }
    }
  }
  wimlib_free_decompressor(d);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDataSize));
}
BENCHMARK(WimlibAlone)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// Text-like: words, markup and numbers, as in scripts, dialogue and configuration files.
Bytes TextLikeData(size_t size) {
  static const char* const kWords[] = {"quelmora ", "texture ", "shader ",   "dialogue\n",
                                       "0x3F2A ",   "the ",     "{\"id\": ", "level ",
                                       "and ",      "sound ",   "<node ",    "/>\n"};
  std::mt19937_64 rng(11);
  Bytes data;
  data.reserve(size + 16);
  while (data.size() < size) {
    const char* w = kWords[rng() % 12];
    data.insert(data.end(), w, w + std::strlen(w));
  }
  data.resize(size);
  return data;
}

// Raw LZMS blocks of one kind of data, compressed once by wimlib at the packer's level.
struct RawBlocks {
  std::vector<Bytes> compressed;
  std::vector<size_t> sizes;
  size_t total = 0;
};

constexpr size_t kRawDataSize = 8u << 20;

const RawBlocks& Raw(int kind, size_t blockSize) {
  static std::map<std::pair<int, size_t>, RawBlocks> cache;
  auto [it, added] = cache.try_emplace({kind, blockSize});
  if (!added)
    return it->second;
  static const Bytes text = TextLikeData(kRawDataSize);
  static const Bytes mixed = GameLikeData(kRawDataSize);
  const Bytes& data = kind == 0 ? text : mixed;
  wimlib_compressor* c = nullptr;
  wimlib_create_compressor(WIMLIB_COMPRESSION_TYPE_LZMS, blockSize, 0, &c);
  for (size_t at = 0; at < data.size(); at += blockSize) {
    const size_t n = std::min(blockSize, data.size() - at);
    Bytes out(n);
    const size_t got = wimlib_compress(&data[at], n, out.data(), n - 1, c);
    if (got == 0)
      continue;  // stored in the container: no decoder runs
    out.resize(got);
    it->second.compressed.push_back(std::move(out));
    it->second.sizes.push_back(n);
    it->second.total += n;
  }
  wimlib_free_compressor(c);
  return it->second;
}

template <typename DecodeFn>
void RawDecode(benchmark::State& state, DecodeFn decode) {
  const RawBlocks& raw = Raw(static_cast<int>(state.range(0)), state.range(1) << 10);
  Bytes out(4 << 20);
  for (auto _ : state) {
    for (size_t i = 0; i < raw.compressed.size(); ++i) {
      if (!decode(raw.compressed[i], out.data(), raw.sizes[i]))
        state.SkipWithError("a block was refused");
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.total));
}

// Arguments: data kind (0 text-like, 1 mixed as GameLikeData), block size in KiB.
void RawLzmsOwn(benchmark::State& state) {
  qlmrdl::LzmsDecoder decoder(4 << 20);
  RawDecode(state, [&](const Bytes& in, uint8_t* out, size_t n) {
    return decoder.Decode(in.data(), in.size(), out, n);
  });
}

void RawLzmsWimlib(benchmark::State& state) {
  wimlib_decompressor* d = nullptr;
  wimlib_create_decompressor(WIMLIB_COMPRESSION_TYPE_LZMS, 4 << 20, &d);
  RawDecode(state, [&](const Bytes& in, uint8_t* out, size_t n) {
    return wimlib_decompress(in.data(), in.size(), out, n, d) == 0;
  });
  wimlib_free_decompressor(d);
}

#define RAW_LZMS_ARGS                     \
  ArgsProduct({{0, 1}, {64, 1024, 4096}}) \
      ->ArgNames({"mixed", "KiB"})        \
      ->Unit(benchmark::kMillisecond)     \
      ->UseRealTime()
BENCHMARK(RawLzmsOwn)->RAW_LZMS_ARGS;
BENCHMARK(RawLzmsWimlib)->RAW_LZMS_ARGS;

// What the part stream does with every byte: its part's digest and the whole payload's.
void HashTwice(benchmark::State& state) {
  const Bytes& data = Data();
  for (auto _ : state) {
    qlmrdl::Sha256Hasher part, archive;
    for (size_t at = 0; at < data.size(); at += 4 << 20) {
      const size_t n = std::min<size_t>(4 << 20, data.size() - at);
      part.Update(data.data() + at, n);
      archive.Update(data.data() + at, n);
    }
    benchmark::DoNotOptimize(part.FinishHex());
    benchmark::DoNotOptimize(archive.FinishHex());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(HashTwice)->Unit(benchmark::kMillisecond)->UseRealTime();

// Our SHA-256 on its fastest rounds up to the argument (2: the SHA extensions, 1: BMI2, 0:
// portable), against the platform library's (OpenSSL; run with OPENSSL_ia32cap=":~0x20000000"
// to keep it off the SHA extensions too), over the same 48 MiB in 4 MiB pieces.
void Sha256Own(benchmark::State& state) {
  const auto rounds = static_cast<qlmrdl::sha256::Rounds>(state.range(0));
  if (!qlmrdl::sha256::Available(rounds)) {
    state.SkipWithError("this processor cannot run these rounds");
    return;
  }
  qlmrdl::sha256::LimitRounds(rounds);
  const Bytes& data = Data();
  for (auto _ : state) {
    const auto engine = qlmrdl::MakeOwnSha256Engine();
    for (size_t at = 0; at < data.size(); at += 4 << 20)
      engine->Update(data.data() + at, std::min<size_t>(4 << 20, data.size() - at));
    uint8_t digest[qlmrdl::kSha256Size];
    benchmark::DoNotOptimize(engine->Finish(digest));
  }
  qlmrdl::sha256::LimitRounds(qlmrdl::sha256::Rounds::ShaExtensions);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(Sha256Own)->Arg(2)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void Sha256Library(benchmark::State& state) {
  const Bytes& data = Data();
  for (auto _ : state) {
    const auto engine = qlmrdl::MakeSha256Engine();
    for (size_t at = 0; at < data.size(); at += 4 << 20)
      engine->Update(data.data() + at, std::min<size_t>(4 << 20, data.size() - at));
    uint8_t digest[qlmrdl::kSha256Size];
    benchmark::DoNotOptimize(engine->Finish(digest));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(Sha256Library)->Unit(benchmark::kMillisecond)->UseRealTime();

// The hasher a job that can go on later uses: OpenSSL's plain context here, whose state it
// saves; the same rounds as Sha256Library, or it would slow every such job down.
void Sha256Savable(benchmark::State& state) {
  const Bytes& data = Data();
  for (auto _ : state) {
    const auto engine = qlmrdl::MakeSavableSha256Engine();
    for (size_t at = 0; at < data.size(); at += 4 << 20)
      engine->Update(data.data() + at, std::min<size_t>(4 << 20, data.size() - at));
    uint8_t digest[qlmrdl::kSha256Size];
    benchmark::DoNotOptimize(engine->Finish(digest));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(Sha256Savable)->Unit(benchmark::kMillisecond)->UseRealTime();

// 2000 files of 1 to 4 KiB in 20 folders, extracted into a fresh folder under TMPDIR.
void TarSmallFiles(benchmark::State& state) {
  static const Bytes tar = [] {
    Bytes t;
    std::mt19937 rng(3);
    for (int i = 0; i < 2000; ++i) {
      const std::string name =
          "dir" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".txt";
      const size_t size = 1024 + rng() % 3072;
      uint8_t header[512] = {};
      std::memcpy(header, name.data(), name.size());
      std::snprintf(reinterpret_cast<char*>(header + 124), 12, "%011zo", size);
      header[156] = '0';
      t.insert(t.end(), header, header + 512);
      t.resize(t.size() + (size + 511) / 512 * 512, 'x');
    }
    t.resize(t.size() + 1024, 0);
    return t;
  }();
  const std::filesystem::path base = std::filesystem::temp_directory_path() / "qlmr-bench-tar";
  int round = 0;
  for (auto _ : state) {
    const std::filesystem::path dest = base / std::to_string(round++);
    const std::atomic<bool> cancel{false};
    qlmrdl::TarExtractor extractor(Memory(tar), qlmrdl::Utf8ToWide(dest.string()), cancel);
    extractor.Run();
    state.PauseTiming();
    std::filesystem::remove_all(dest);
    state.ResumeTiming();
  }
  std::filesystem::remove_all(base);
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(TarSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// A manifest of 99 parts padded with unknown members to 1 MiB, as a hostile server might send.
void ParseLargeManifest(benchmark::State& state) {
  std::string text =
      "{\"formatVersion\": 1, \"archive\": \"tar\", \"compression\": \"lzms-block\", "
      "\"payloadName\": \"p\", \"archiveSha256\": \"" +
      std::string(64, 'a') + "\", \"parts\": [";
  for (int i = 1; i <= 99; ++i) {
    text += (i > 1 ? ", " : "");
    text += "{\"index\": " + std::to_string(i) + ", \"name\": \"p." + std::to_string(i) +
            "\", \"size\": 1048576, \"sha256\": \"" + std::string(64, 'b') + "\", \"note\": [";
    for (int j = 0; j < 46; ++j)
      text += (j > 0 ? ", " : "") + std::string("{\"k\": \"") + std::string(200, 'x') +
              "\", \"n\": 12.5e3}";
    text += "]}";
  }
  text += "]}";
  for (auto _ : state)
    benchmark::DoNotOptimize(qlmrdl::ParseManifest(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(ParseLargeManifest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
