# Makes a small Whisper-shaped model set for the engine's tests in the folder given, with the real
# interface names (2 heads of width 4, 4 decoder layers, 128 mel bands, or the bands given second):
#   config.json, generation_config.json, tokenizer.json (the 256 byte symbols as ids 0 to 255, merges
#     that make each piece of the dental prompt one token, half in each form, then the specials)
#   encoder_model_int8.onnx       "input_features" [1,128,3000] -> "last_hidden_state" [1,1500,8]:
#                                 frame pairs times a weight held in encoder_model_int8.onnx_data
#   derivado-encoder.onnx         the same network for any even frame count, its weight referencing
#                                 that data file by location, offset and length
#   decoder_model_merged_q4.onnx  the merged decoder; logits come from a table in "tabela.bin",
#                                 [7, 448, V]: block (cross-attention cache length mod 7), row (the
#                                 absolute position: self-attention cache length + index)
#   decoder-extra.onnx            the same decoder with one input the engine does not know
#   tabela-<cenario>.bin          the tables of the scenarios below; esperado.json what each gives
import json
import os
import re
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper, save_model

pasta = sys.argv[1]
FAIXAS_PEDIDAS = int(sys.argv[2]) if len(sys.argv) > 2 else 128  # 80 for the page's window set
os.makedirs(pasta, exist_ok=True)
rng = np.random.default_rng(20261215)
CAB, DIM, CAMADAS, FAIXAS, POS, BLOCOS = 2, 4, 4, FAIXAS_PEDIDAS, 448, 7
PROMPT = (" Ditado odontológico: dente 36, pulpite irreversível, periapical, mesiovestibular, "
          "distovestibular, odontometria, hipoclorito de sódio, hidróxido de cálcio, MTA, ionômero de "
          "vidro, mobilidade grau 1, lima K 25, sondagem, ibuprofeno, dipirona, amoxicilina, nimesulida, "
          "dexametasona, 500 mg, de 8 em 8 horas.")


def caminho(nome):
    return os.path.join(pasta, nome)


# --- tokenizer -------------------------------------------------------------------------------------
def bytes_simbolos():
    proprios = list(range(33, 127)) + list(range(161, 173)) + list(range(174, 256))
    mapa, prox = {}, 256
    for b in range(256):
        if b in proprios:
            mapa[b] = chr(b)
        else:
            mapa[b] = chr(prox)
            prox += 1
    return mapa


BYTE = bytes_simbolos()
vocab = {BYTE[b]: b for b in range(256)}
merges, ranks = [], {}
pedacos = re.findall(r"'s|'t|'re|'ve|'m|'ll|'d| ?[^\W\d_]+| ?\d+| ?[^\s\w]+|\s+(?!\S)|\s+", PROMPT)
assert "".join(pedacos) == PROMPT
for p in pedacos:
    s = [BYTE[b] for b in p.encode()]
    atual = s[0]
    for c in s[1:]:
        if (atual, c) not in ranks:
            ranks[(atual, c)] = len(merges)
            merges.append((atual, c))
            vocab.setdefault(atual + c, len(vocab))
        atual += c


def bpe(p):
    s = [BYTE[b] for b in p.encode()]
    while len(s) > 1:
        pares = [(ranks.get((s[i], s[i + 1]), 1 << 30), i) for i in range(len(s) - 1)]
        r, _ = min(pares)
        if r == 1 << 30:
            break
        a, b = merges[r]
        novo, i = [], 0
        while i < len(s):
            if i + 1 < len(s) and s[i] == a and s[i + 1] == b:
                novo.append(a + b)
                i += 2
            else:
                novo.append(s[i])
                i += 1
        s = novo
    return [vocab[x] for x in s]


prompt_ids = [i for p in pedacos for i in bpe(p)]
FIM = len(vocab)
vocab["<|endoftext|>"] = FIM
especiais = ["<|endoftext|>", "<|startoftranscript|>", "<|en|>", "<|pt|>", "<|transcribe|>",
             "<|notimestamps|>", "<|startofprev|>", "<|nospeech|>", "<|0.00|>"]
ESP = {t: FIM + i for i, t in enumerate(especiais)}
V = FIM + len(especiais)
formas = [" ".join(m) if i % 2 == 0 else list(m) for i, m in enumerate(merges)]
tok = {"version": "1.0",
       "added_tokens": [{"id": ESP[t], "content": t, "special": True} for t in especiais],
       "model": {"type": "BPE", "vocab": vocab, "merges": formas}}
with open(caminho("tokenizer.json"), "w", encoding="utf-8") as f:
    json.dump(tok, f, ensure_ascii=False)
SUPRIMIR = [ord("x"), ord("@"), ESP["<|0.00|>"]]
SUPRIMIR_INI = [ord(" "), FIM]
with open(caminho("config.json"), "w") as f:
    json.dump({"num_mel_bins": FAIXAS, "decoder_attention_heads": CAB, "d_model": CAB * DIM,
               "decoder_layers": CAMADAS, "vocab_size": V}, f)
with open(caminho("generation_config.json"), "w") as f:
    json.dump({"suppress_tokens": SUPRIMIR, "begin_suppress_tokens": SUPRIMIR_INI}, f)


# --- encoder ---------------------------------------------------------------------------------------
def externo(arr, nome, local, desloc):
    t = numpy_helper.from_array(arr, nome)
    t.ClearField("raw_data")
    t.data_location = TensorProto.EXTERNAL
    for k, v in (("location", local), ("offset", str(desloc)), ("length", str(arr.nbytes))):
        e = t.external_data.add()
        e.key, e.value = k, v
    return t


W = (rng.standard_normal([2 * FAIXAS, CAB * DIM]) * 0.1).astype(np.float32)
DESLOC = 4096  # the weight sits after some other bytes, as one of many in a real data file
with open(caminho("encoder_model_int8.onnx_data"), "wb") as f:
    f.write(rng.bytes(DESLOC) + W.tobytes() + rng.bytes(100))


def codificador(quadros, metade):
    forma2 = numpy_helper.from_array(np.array([1, -1, 2 * FAIXAS], np.int64), "forma2")
    nos = [helper.make_node("Transpose", ["input_features"], ["t"], perm=[0, 2, 1]),
           helper.make_node("Reshape", ["t", "forma2"], ["pares"]),
           helper.make_node("MatMul", ["pares", "w"], ["last_hidden_state"])]
    g = helper.make_graph(
        nos, "codificador",
        [helper.make_tensor_value_info("input_features", TensorProto.FLOAT, [1, FAIXAS, quadros])],
        [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, [1, metade, CAB * DIM])],
        [externo(W, "w", "encoder_model_int8.onnx_data", DESLOC), forma2])
    return helper.make_model(g, opset_imports=[helper.make_opsetid("", 17)], ir_version=8)


save_model(codificador(3000, 1500), caminho("encoder_model_int8.onnx"))
save_model(codificador("quadros", "metade"), caminho("derivado-encoder.onnx"))


# --- merged decoder --------------------------------------------------------------------------------
def nomes_cache(prefixo):
    return [f"{prefixo}.{c}.{q}.{k}" for c in range(CAMADAS) for q in ("decoder", "encoder") for k in ("key", "value")]


def decodificador(extra):
    F = TensorProto.FLOAT
    c = lambda v, n: numpy_helper.from_array(np.array(v, np.int64), n)
    iniciais = [c([1, -1, CAB, DIM], "forma_enc"), c(1, "um"), c(2, "dois"), c(0, "zero"), c(BLOCOS, "blocos"),
                c([1, CAB, 1, DIM], "forma_kv"), c([0], "eixo0"), c([1], "eixo1"), c([2], "eixo2"),
                externo(np.zeros([BLOCOS, POS, V], np.float32), "tabela", "tabela.bin", 0)]
    nos = [helper.make_node("Shape", ["input_ids"], ["forma_ids"]),
           helper.make_node("Gather", ["forma_ids", "um"], ["S"]),
           helper.make_node("Shape", ["past_key_values.0.decoder.key"], ["forma_p"]),
           helper.make_node("Gather", ["forma_p", "dois"], ["L_cache"]),
           # without the cache branch the input starts at position 0, as a model that drops its past
           helper.make_node("Cast", ["use_cache_branch"], ["com_cache"], to=TensorProto.INT64),
           helper.make_node("ReduceMax", ["com_cache"], ["com_cache0"], keepdims=0),
           helper.make_node("Mul", ["L_cache", "com_cache0"], ["L"]),
           helper.make_node("Cast", ["input_ids"], ["ids_f"], to=F),
           helper.make_node("Unsqueeze", ["ids_f", "eixo2"], ["ids_3"]),
           helper.make_node("Unsqueeze", ["ids_3", "eixo1"], ["ids_4"]),
           helper.make_node("Expand", ["ids_4", "forma_kv"], ["novo"])]
    # the cross-attention keys and values: made from the encoder states without the cache, passed
    # on with it
    enc_saidas = [n for n in nomes_cache("present") if ".encoder." in n]
    com = helper.make_graph(
        [helper.make_node("Identity", [n.replace("present.", "past_key_values.")], [n + ".com"]) for n in enc_saidas],
        "com", [], [helper.make_tensor_value_info(n + ".com", F, None) for n in enc_saidas])
    sem = helper.make_graph(
        [helper.make_node("Reshape", ["encoder_hidden_states", "forma_enc"], ["e4"]),
         helper.make_node("Transpose", ["e4"], ["e_kv"], perm=[0, 2, 1, 3])] +
        [helper.make_node("Identity", ["e_kv"], [n + ".sem"]) for n in enc_saidas],
        "sem", [], [helper.make_tensor_value_info(n + ".sem", F, None) for n in enc_saidas])
    nos.append(helper.make_node("If", ["use_cache_branch"], enc_saidas, then_branch=com, else_branch=sem))
    for n in nomes_cache("present"):
        if ".decoder." in n:
            nos.append(helper.make_node("Concat", [n.replace("present.", "past_key_values."), "novo"], [n], axis=2))
    nos += [helper.make_node("Shape", ["present.0.encoder.key"], ["forma_q"]),
            helper.make_node("Gather", ["forma_q", "dois"], ["Q"]),
            helper.make_node("Mod", ["Q", "blocos"], ["bloco"]),
            helper.make_node("Add", ["L", "S"], ["fimpos"]),
            helper.make_node("Range", ["L", "fimpos", "um"], ["pos"]),
            helper.make_node("Gather", ["tabela", "bloco"], ["linhas"], axis=0),
            helper.make_node("Gather", ["linhas", "pos"], ["l2"], axis=0),
            helper.make_node("Unsqueeze", ["l2", "eixo0"], ["logits"])]
    entradas = [helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "seq"]),
                helper.make_tensor_value_info("encoder_hidden_states", F, [1, "enc", CAB * DIM])]
    for n in nomes_cache("past_key_values"):
        entradas.append(helper.make_tensor_value_info(n, F, [1, CAB, "past_dec" if ".decoder." in n else "past_enc", DIM]))
    entradas.append(helper.make_tensor_value_info("use_cache_branch", TensorProto.BOOL, [1]))
    if extra:
        entradas.append(helper.make_tensor_value_info("extra", F, [1]))
    saidas = [helper.make_tensor_value_info("logits", F, [1, "seq", V])]
    saidas += [helper.make_tensor_value_info(n, F, [1, CAB, None, DIM]) for n in nomes_cache("present")]
    g = helper.make_graph(nos, "decodificador", entradas, saidas, iniciais)
    return helper.make_model(g, opset_imports=[helper.make_opsetid("", 17)], ir_version=8)


save_model(decodificador(False), caminho("decoder_model_merged_q4.onnx"))
save_model(decodificador(True), caminho("decoder-extra.onnx"))

# --- scenarios -------------------------------------------------------------------------------------
L0 = 1 + len(prompt_ids) + 4      # <|startofprev|>, prompt, the four start tokens
S_POS = 1 + len(prompt_ids)       # position of <|startoftranscript|>
PRIMEIRA = L0 - 1                 # the row that gives the first generated token


def bloco(quadros_enc):
    return quadros_enc % BLOCOS


def ruido():
    return rng.uniform(-1, 1, [POS, V]).astype(np.float32)


def roteiro(tab, b, texto_ou_ids, fim=True):
    ids = [ord(ch) for ch in texto_ou_ids] if isinstance(texto_ou_ids, str) else list(texto_ou_ids)
    ids = ids[:POS - PRIMEIRA]
    linhas = ruido()
    for k, i in enumerate(ids):
        linhas[PRIMEIRA + k, i] += 8
    if fim:
        linhas[PRIMEIRA + len(ids):, FIM] += 8
    tab[b] = linhas


def nova_tabela(padrao="errado"):
    tab = np.zeros([BLOCOS, POS, V], np.float32)
    for b in range(BLOCOS):
        roteiro(tab, b, padrao)
    return tab


def mascarar(linha, primeira):
    m = linha.astype(np.float64).copy()
    m[[i for i in SUPRIMIR if i < V]] = -np.inf
    if primeira:
        m[SUPRIMIR_INI] = -np.inf
    m[FIM + 1:] = -np.inf
    return m


def logprob(linha, primeira):
    m = mascarar(linha, primeira)
    i = int(np.argmax(m))
    finitos = m[np.isfinite(m)]
    return i, float(m[i] - (finitos.max() + np.log(np.sum(np.exp(finitos - finitos.max())))))


esperado = {"prompt": prompt_ids, "fim": FIM, "V": V, "L0": L0}
B500, B1475, B1500 = bloco(500), bloco(1475), bloco(1500)
assert len({B500, B1475, B1500, bloco(1474), 0}) == 5

# frames: the text says how many frames the encoder saw; a dropped cross cache reads "sem cache"
tab = nova_tabela()
roteiro(tab, 0, "sem cache")
roteiro(tab, B500, "1000 quadros")
roteiro(tab, B1475, "2950 quadros")
roteiro(tab, bloco(1474), "2948 quadros")
roteiro(tab, B1500, "3000 quadros")
tab.tofile(caminho("tabela-quadros.bin"))

# one token then the end: the log-probabilities and the no-speech probability by numpy
tab = nova_tabela()
roteiro(tab, B500, "a")
tab[B500, S_POS, ESP["<|nospeech|>"]] = 3.0
l1 = tab[B500, PRIMEIRA].copy()
l2 = tab[B500, PRIMEIRA + 1].copy()
i1, lp1 = logprob(l1, True)
i2, lp2 = logprob(l2, False)
assert (i1, i2) == (ord("a"), FIM)
bruta = tab[B500, S_POS].astype(np.float64)
esperado["lp"] = (lp1 + lp2) / 2
esperado["semFala"] = float(np.exp(bruta[ESP["<|nospeech|>"]] - bruta.max()) / np.sum(np.exp(bruta - bruta.max())))
tab.tofile(caminho("tabela-lp.bin"))

# suppression and ties: the best values sit on ids that may not be chosen
tab = nova_tabela()
roteiro(tab, B500, "bzc")
r = tab[B500]
r[PRIMEIRA, [ord("x"), ord(" "), ESP["<|pt|>"], FIM, ord("@")]] = [30, 29, 28, 27, 26]
r[PRIMEIRA, ord("b")] = 20
r[PRIMEIRA + 1, [ord("x"), ESP["<|nospeech|>"], ESP["<|0.00|>"]]] = [30, 29, 28]
r[PRIMEIRA + 1, ord(" ")] = 20
r[PRIMEIRA + 2, [ord("d"), ord("c")]] = 20  # a tie: the lower id, "c"
tab.tofile(caminho("tabela-suprimir.bin"))

# 1 2 3 4 5 6 over and over: decoding stops at the thirteenth token
tab = nova_tabela()
roteiro(tab, B500, "123456" * 60, fim=False)
tab.tofile(caminho("tabela-repete.bin"))

# letters ("x" is suppressed) that never end and never repeat within 6 + 6: only the budget stops them
tab = nova_tabela()
roteiro(tab, B500, "abcdefghijklmnopqrstuvwyz" * 20, fim=False)
for b in range(BLOCOS):
    if b != B500:
        tab[b] = tab[B500]
tab.tofile(caminho("tabela-letras.bin"))

# dictation through the program, whose encoder always sees a whole window: a term of the built-in
# corrections and one a test teaches (whose correct form the prompt holds, so the rows stay)
tab = nova_tabela()
roteiro(tab, B1500, "Gutapeste e ipoclorito")
tab.tofile(caminho("tabela-ditado.bin"))

with open(caminho("esperado.json"), "w") as f:
    json.dump(esperado, f)
