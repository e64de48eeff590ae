#!/usr/bin/env python3
"""Writes a random-weight chat model folder for lumra-shape's tests and benchmark.

The folder holds config.json, generation_config.json, the weights as one
safetensors file or as shards with an index, a small byte-level BPE tokenizer
(tokenizer.json, tokenizer_config.json with a chat template) or a copy of a
given tokenizer. Weights are float (f32, f16, bf16) or affine group-quantized
(4 or 8 bits, packed little-end first into uint32 words, per-group scales and
biases). Python standard library only.
"""
import argparse
import array
import json
import os
import random
import shutil
import struct
import sys

CORPUS = (
    "so um this is just a warm up the first answer compiles the kernels "
    "shape this dictation please send the note to the team by friday "
    "hello there how are you doing today I think we should meet at noon "
    "the quick brown fox jumps over the lazy dog and then it runs away "
    "thanks for the update we will review the draft and get back to you"
)

TEMPLATE = (
    "{%- if messages[0].role == 'system' %}"
    "{{- '<|im_start|>system\\n' + messages[0].content + '<|im_end|>\\n' }}"
    "{%- endif %}"
    "{%- for message in messages %}"
    "{%- if message.role == 'user' or (message.role == 'system' and not loop.first) %}"
    "{{- '<|im_start|>' + message.role + '\\n' + message.content + '<|im_end|>\\n' }}"
    "{%- elif message.role == 'assistant' %}"
    "{{- '<|im_start|>assistant\\n' + message.content + '<|im_end|>\\n' }}"
    "{%- endif %}"
    "{%- endfor %}"
    "{%- if add_generation_prompt %}"
    "{{- '<|im_start|>assistant\\n' }}"
    "{%- if enable_thinking is defined and enable_thinking is false %}"
    "{{- '<think>\\n\\n</think>\\n\\n' }}"
    "{%- endif %}"
    "{%- endif %}"
)

SPLIT_PATTERN = (
    r"(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+"
)


def bytes_to_unicode():
    bs = list(range(ord("!"), ord("~") + 1)) + list(range(0xA1, 0xAD)) + list(range(0xAE, 0x100))
    cs = bs[:]
    n = 0
    for b in range(256):
        if b not in bs:
            bs.append(b)
            cs.append(256 + n)
            n += 1
    return {b: chr(c) for b, c in zip(bs, cs)}


def make_tokenizer(merges_wanted):
    enc = bytes_to_unicode()
    vocab = {enc[b]: b for b in range(256)}
    words = {}
    for i, w in enumerate(CORPUS.split(" ")):
        text = (" " if i else "") + w
        key = tuple(enc[b] for b in text.encode("utf-8"))
        words[key] = words.get(key, 0) + 1
    merges = []
    while len(merges) < merges_wanted:
        pairs = {}
        for word, count in words.items():
            for a, b in zip(word, word[1:]):
                pairs[(a, b)] = pairs.get((a, b), 0) + count
        if not pairs:
            break
        best = max(sorted(pairs), key=lambda p: pairs[p])
        merges.append(best)
        joined = best[0] + best[1]
        vocab[joined] = len(vocab)
        new_words = {}
        for word, count in words.items():
            out, i = [], 0
            while i < len(word):
                if i + 1 < len(word) and (word[i], word[i + 1]) == best:
                    out.append(joined)
                    i += 2
                else:
                    out.append(word[i])
                    i += 1
            new_words[tuple(out)] = new_words.get(tuple(out), 0) + count
        words = new_words
    added = []
    for content, special in (("<|endoftext|>", True), ("<|im_start|>", True), ("<|im_end|>", True),
                             ("<think>", False), ("</think>", False)):
        added.append({"id": len(vocab) + len(added), "content": content, "single_word": False, "lstrip": False,
                      "rstrip": False, "normalized": False, "special": special})
    tokenizer = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": added,
        "normalizer": {"type": "NFC"},
        "pre_tokenizer": {"type": "Sequence", "pretokenizers": [
            {"type": "Split", "pattern": {"Regex": SPLIT_PATTERN}, "behavior": "Isolated", "invert": False},
            {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": False, "use_regex": False}]},
        "post_processor": {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": False, "use_regex": False},
        "decoder": {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": False, "use_regex": False},
        "model": {"type": "BPE", "dropout": None, "unk_token": None, "continuing_subword_prefix": "",
                  "end_of_word_suffix": "", "fuse_unk": False, "byte_fallback": False, "ignore_merges": False,
                  "vocab": vocab, "merges": [[a, b] for a, b in merges]},
    }
    config = {"add_bos_token": False, "bos_token": None, "eos_token": "<|im_end|>", "pad_token": "<|endoftext|>",
              "unk_token": None, "model_max_length": 32768, "chat_template": TEMPLATE,
              "tokenizer_class": "Qwen2Tokenizer"}
    ids = {a["content"]: a["id"] for a in added}
    return tokenizer, config, len(vocab) + len(added), ids


def f32_bytes(values):
    return array.array("f", values).tobytes()


def to_dtype(values, dtype):
    if dtype == "F32":
        return f32_bytes(values)
    if dtype == "F16":
        return struct.pack("<%de" % len(values), *values)
    raw = array.array("I", f32_bytes(values))
    out = array.array("H", [((u + 0x7FFF + ((u >> 16) & 1)) >> 16) & 0xFFFF for u in raw])
    return out.tobytes()


class Writer:
    def __init__(self, rng, dtype, bits, group, scale_dtype):
        self.rng, self.dtype, self.bits, self.group, self.scale_dtype = rng, dtype, bits, group, scale_dtype
        self.tensors = []  # (name, dtype, shape, bytes)
        self.bytes_total = 0

    def add(self, name, dtype, shape, data):
        self.tensors.append((name, dtype, shape, data))
        self.bytes_total += len(data)

    def uniform(self, n, lo, hi):
        # Large tensors repeat a random block so big folders are written quickly.
        block = min(n, 4096)
        vals = [self.rng.uniform(lo, hi) for _ in range(block)]
        reps = (n + block - 1) // block
        return (vals * reps)[:n]

    def encoded(self, n, lo, hi, dtype):
        """uniform() already encoded: the block is converted once and repeated."""
        block = min(n, 4096)
        data = to_dtype([self.rng.uniform(lo, hi) for _ in range(block)], dtype)
        size = len(data) // block
        reps = (n + block - 1) // block
        return (data * reps)[:n * size]

    def vector(self, name, n, around=1.0, spread=0.1):
        self.add(name, self.dtype, [n], to_dtype(self.uniform(n, around - spread, around + spread), self.dtype))

    def float_matrix(self, name, rows, cols, amp, edit=None):
        if not edit:
            self.add(name + ".weight", self.dtype, [rows, cols], self.encoded(rows * cols, -amp, amp, self.dtype))
            return
        vals = self.uniform(rows * cols, -amp, amp)
        edit(vals, rows, cols)
        self.add(name + ".weight", self.dtype, [rows, cols], to_dtype(vals, self.dtype))

    def matrix(self, name, rows, cols, amp, quantize=True, edit=None, group_edit=None):
        if not self.bits or not quantize:
            self.float_matrix(name, rows, cols, amp, edit)
            return
        levels = (1 << self.bits) - 1
        words = cols * self.bits // 32
        packed = self.rng.randbytes(rows * words * 4)
        groups = cols // self.group
        self.add(name + ".weight", "U32", [rows, words], packed)
        if not group_edit:
            self.add(name + ".scales", self.scale_dtype, [rows, groups],
                     self.encoded(rows * groups, 1.0 * amp / levels, 2.0 * amp / levels, self.scale_dtype))
            self.add(name + ".biases", self.scale_dtype, [rows, groups],
                     self.encoded(rows * groups, -1.5 * amp, -0.5 * amp, self.scale_dtype))
            return
        scales = self.uniform(rows * groups, 1.0 * amp / levels, 2.0 * amp / levels)
        biases = self.uniform(rows * groups, -1.5 * amp, -0.5 * amp)
        group_edit(scales, biases, rows, groups)
        self.add(name + ".scales", self.scale_dtype, [rows, groups], to_dtype(scales, self.scale_dtype))
        self.add(name + ".biases", self.scale_dtype, [rows, groups], to_dtype(biases, self.scale_dtype))

    def write(self, folder, shards):
        shards = max(1, min(shards, len(self.tensors)))
        per = (len(self.tensors) + shards - 1) // shards
        names = []
        weight_map = {}
        for s in range(shards):
            part = self.tensors[s * per:(s + 1) * per]
            if not part:
                continue
            fname = "model.safetensors" if shards == 1 else "model-%05d-of-%05d.safetensors" % (s + 1, shards)
            names.append(fname)
            header, offset = {}, 0
            for name, dtype, shape, data in part:
                header[name] = {"dtype": dtype, "shape": shape, "data_offsets": [offset, offset + len(data)]}
                offset += len(data)
                weight_map[name] = fname
            header["__metadata__"] = {"format": "mlx"}
            hb = json.dumps(header, separators=(",", ":")).encode("utf-8")
            hb += b" " * ((8 - len(hb) % 8) % 8)
            with open(os.path.join(folder, fname), "wb") as f:
                f.write(struct.pack("<Q", len(hb)))
                f.write(hb)
                for _, _, _, data in part:
                    f.write(data)
        if shards > 1:
            with open(os.path.join(folder, "model.safetensors.index.json"), "w") as f:
                json.dump({"metadata": {"total_size": self.bytes_total}, "weight_map": weight_map}, f, indent=2)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("out")
    p.add_argument("--arch", choices=["qwen3", "qwen2", "llama"], default="qwen3")
    p.add_argument("--dtype", choices=["f32", "f16", "bf16"], default="f32")
    p.add_argument("--bits", type=int, choices=[0, 4, 8], default=0)
    p.add_argument("--group", type=int, choices=[32, 64, 128], default=32)
    p.add_argument("--scale-dtype", choices=["bf16", "f16"], default="bf16")
    p.add_argument("--hidden", type=int, default=64)
    p.add_argument("--layers", type=int, default=2)
    p.add_argument("--heads", type=int, default=4)
    p.add_argument("--kv-heads", type=int, default=2)
    p.add_argument("--head-dim", type=int, default=16)
    p.add_argument("--intermediate", type=int, default=128)
    p.add_argument("--vocab", type=int, default=0, help="at least the tokenizer's size; 0 rounds it up to 64")
    p.add_argument("--merges", type=int, default=120)
    p.add_argument("--tie", action="store_true", help="share the embedding with the output head")
    p.add_argument("--shards", type=int, default=1)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--tokenizer-from", help="copy tokenizer.json and tokenizer_config.json from this folder")
    p.add_argument("--favor", help="make the model always answer this token: a token text of the tokenizer or an id")
    a = p.parse_args(argv)

    os.makedirs(a.out, exist_ok=True)
    rng = random.Random(a.seed)
    if a.tokenizer_from:
        for name in ("tokenizer.json", "tokenizer_config.json"):
            shutil.copyfile(os.path.join(a.tokenizer_from, name), os.path.join(a.out, name))
        with open(os.path.join(a.out, "tokenizer.json")) as f:
            tok = json.load(f)
        size = max(list(tok["model"]["vocab"].values()) + [t["id"] for t in tok["added_tokens"]]) + 1
        ids = {t["content"]: t["id"] for t in tok["added_tokens"]}
        vocab_ids = tok["model"]["vocab"]
    else:
        tok, tconf, size, ids = make_tokenizer(a.merges)
        vocab_ids = tok["model"]["vocab"]
        with open(os.path.join(a.out, "tokenizer.json"), "w") as f:
            json.dump(tok, f, ensure_ascii=False)
        with open(os.path.join(a.out, "tokenizer_config.json"), "w") as f:
            json.dump(tconf, f, ensure_ascii=False, indent=2)
    vocab = a.vocab or (size + 63) // 64 * 64
    if vocab < size:
        sys.exit("vocabulary smaller than the tokenizer")
    eos = ids.get("<|im_end|>", ids.get("<|endoftext|>", 0))
    favor = None
    if a.favor is not None:
        favor = int(a.favor) if a.favor.isdigit() else ids.get(a.favor, vocab_ids.get(a.favor))
        if favor is None:
            sys.exit("unknown token to favor")
        a.tie = False

    qtype = {"f32": "F32", "f16": "F16", "bf16": "BF16"}[a.dtype]
    w = Writer(rng, qtype, a.bits, a.group, {"bf16": "BF16", "f16": "F16"}[a.scale_dtype])
    H, I, hd = a.hidden, a.intermediate, a.head_dim
    qdim, kvdim = a.heads * hd, a.kv_heads * hd
    span = a.group if a.bits else 1  # columns held constant when a token is favoured

    # To favour a token, the first `span` channels of the residual stream stay
    # constant: the embedding sets them, no layer writes them, and only the
    # favoured token's output row reads them.
    def embed_edit(vals, rows, cols):
        for r in range(rows):
            for c in range(span):
                vals[r * cols + c] = 4.0

    def embed_group_edit(scales, biases, rows, groups):
        for r in range(rows):
            scales[r * groups] = 0.0
            biases[r * groups] = 4.0

    def zero_rows(vals, rows, cols):
        for r in range(span):
            for c in range(cols):
                vals[r * cols + c] = 0.0

    def zero_group_rows(scales, biases, rows, groups):
        for r in range(span):
            for g in range(groups):
                scales[r * groups + g] = 0.0
                biases[r * groups + g] = 0.0

    def head_edit(vals, rows, cols):
        for r in range(rows):
            for c in range(span):
                vals[r * cols + c] = 4.0 if r == favor else 0.0

    def head_group_edit(scales, biases, rows, groups):
        for r in range(rows):
            scales[r * groups] = 0.0
            biases[r * groups] = 4.0 if r == favor else 0.0

    f = favor is not None
    w.matrix("model.embed_tokens", vocab, H, 1.0, edit=embed_edit if f else None, group_edit=embed_group_edit if f else None)
    for l in range(a.layers):
        pre = "model.layers.%d." % l
        w.vector(pre + "input_layernorm.weight", H)
        w.vector(pre + "post_attention_layernorm.weight", H)
        amp_h, amp_q, amp_i = 1.0 / H ** 0.5, 1.0 / qdim ** 0.5, 1.0 / I ** 0.5
        w.matrix(pre + "self_attn.q_proj", qdim, H, amp_h)
        w.matrix(pre + "self_attn.k_proj", kvdim, H, amp_h)
        w.matrix(pre + "self_attn.v_proj", kvdim, H, amp_h)
        w.matrix(pre + "self_attn.o_proj", H, qdim, amp_q, edit=zero_rows if f else None, group_edit=zero_group_rows if f else None)
        if a.arch == "qwen2":
            for n, d in (("q", qdim), ("k", kvdim), ("v", kvdim)):
                w.vector(pre + "self_attn.%s_proj.bias" % n, d, 0.0, 0.1)
        if a.arch == "qwen3":
            w.vector(pre + "self_attn.q_norm.weight", hd)
            w.vector(pre + "self_attn.k_norm.weight", hd)
        w.matrix(pre + "mlp.gate_proj", I, H, amp_h)
        w.matrix(pre + "mlp.up_proj", I, H, amp_h)
        w.matrix(pre + "mlp.down_proj", H, I, amp_i, edit=zero_rows if f else None, group_edit=zero_group_rows if f else None)
    w.vector("model.norm.weight", H)
    if not a.tie:
        w.matrix("lm_head", vocab, H, 1.0 / H ** 0.5, edit=head_edit if f else None, group_edit=head_group_edit if f else None)
    w.write(a.out, a.shards)

    config = {
        "architectures": [{"qwen3": "Qwen3ForCausalLM", "qwen2": "Qwen2ForCausalLM", "llama": "LlamaForCausalLM"}[a.arch]],
        "model_type": a.arch,
        "hidden_size": H,
        "num_hidden_layers": a.layers,
        "num_attention_heads": a.heads,
        "num_key_value_heads": a.kv_heads,
        "head_dim": hd,
        "intermediate_size": I,
        "vocab_size": vocab,
        "rms_norm_eps": 1e-6,
        "rope_theta": 1000000.0 if a.arch != "llama" else 500000.0,
        "rope_scaling": None if a.arch != "llama" else {"rope_type": "llama3", "factor": 32.0, "low_freq_factor": 1.0,
                                                        "high_freq_factor": 4.0, "original_max_position_embeddings": 8192},
        "max_position_embeddings": 40960,
        "tie_word_embeddings": a.tie,
        "eos_token_id": eos,
        "torch_dtype": {"f32": "float32", "f16": "float16", "bf16": "bfloat16"}[a.dtype],
    }
    if a.bits:
        config["quantization"] = {"group_size": a.group, "bits": a.bits}
    with open(os.path.join(a.out, "config.json"), "w") as fh:
        json.dump(config, fh, indent=2)
    gen = {"eos_token_id": [eos] + ([ids["<|endoftext|>"]] if "<|endoftext|>" in ids else []), "do_sample": False}
    with open(os.path.join(a.out, "generation_config.json"), "w") as fh:
        json.dump(gen, fh, indent=2)


if __name__ == "__main__":
    main(sys.argv[1:])
