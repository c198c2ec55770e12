# Makes the image-model fixtures of the dictation tests in the folder given:
#   ia/modelo-teste.onnx      input "x" float [1,1,64,160,160]; "p" = x + w, "l" = x > 0, with w in
#                             the external data "pesos.bin", split into ia/modelo-teste-pesos-N.wasm
#   ia/modelo-um-N.wasm       a one-file model (p = x + 0.5) split into two parts
#   ia/modelo-outro.onnx      the first graph, its external data named "outro.bin"
#   ia/modelo-quebrado.onnx   bytes the library cannot parse
#   ia/modelo-conv.onnx       one file, a few 3-D convolutions: a block takes tens of milliseconds
#   ia/modelo-menor.onnx      one file whose "p" holds half a block
#   x.bin, esperado.bin       a random block and what the first model gives for it (p then l)
#   esperado-um.bin           what the one-file model gives for it
import os
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper, save_model

pasta = sys.argv[1]
ia = os.path.join(pasta, "ia")
os.makedirs(ia, exist_ok=True)
forma = [1, 1, 64, 160, 160]
rng = np.random.default_rng(20261214)


def escrever(nome, dados):
    with open(os.path.join(pasta, nome), "wb") as f:
        f.write(dados)


def modelo(nos, iniciais, saida_p="p"):
    g = helper.make_graph(
        nos, "t",
        [helper.make_tensor_value_info("x", TensorProto.FLOAT, forma)],
        [helper.make_tensor_value_info("p", TensorProto.FLOAT, forma),
         helper.make_tensor_value_info("l", TensorProto.BOOL, forma)],
        iniciais)
    return helper.make_model(g, opset_imports=[helper.make_opsetid("", 13)], ir_version=8)


def externo(arr, nome, local):
    t = numpy_helper.from_array(arr, nome)
    t.ClearField("raw_data")
    t.data_location = TensorProto.EXTERNAL
    for k, v in (("location", local), ("offset", "0"), ("length", str(arr.nbytes))):
        e = t.external_data.add()
        e.key, e.value = k, v
    return t


zero = numpy_helper.from_array(np.zeros([1], np.float32), "zero")
maior = helper.make_node("Greater", ["x", "zero"], ["l"])
w = rng.standard_normal(forma).astype(np.float32)
for grafo, local in (("modelo-teste.onnx", "pesos.bin"), ("modelo-outro.onnx", "outro.bin")):
    m = modelo([helper.make_node("Add", ["x", "w"], ["p"]), maior], [externo(w, "w", local), zero])
    save_model(m, os.path.join(ia, grafo))
pesos = w.tobytes()
cortes = [0, 1000003, 4000000, len(pesos)]
for i in range(3):
    escrever(f"ia/modelo-teste-pesos-{i + 1}.wasm", pesos[cortes[i]:cortes[i + 1]])

meio = numpy_helper.from_array(np.full([1], 0.5, np.float32), "meio")
um = modelo([helper.make_node("Add", ["x", "meio"], ["p"]), maior], [meio, zero]).SerializeToString()
escrever("ia/modelo-um-1.wasm", um[:len(um) // 2])
escrever("ia/modelo-um-2.wasm", um[len(um) // 2:])
escrever("ia/modelo-quebrado.onnx", b"isto nao e um modelo onnx" * 10)

k1 = numpy_helper.from_array(rng.standard_normal([5, 1, 3, 3, 3]).astype(np.float32) * 0.2, "k1")
k2 = numpy_helper.from_array(rng.standard_normal([5, 5, 3, 3, 3]).astype(np.float32) * 0.1, "k2")
k3 = numpy_helper.from_array(rng.standard_normal([1, 5, 3, 3, 3]).astype(np.float32) * 0.1, "k3")
conv = dict(pads=[1, 1, 1, 1, 1, 1])
nos = [helper.make_node("Conv", ["x", "k1"], ["a"], **conv), helper.make_node("Relu", ["a"], ["b"]),
       helper.make_node("Conv", ["b", "k2"], ["c"], **conv), helper.make_node("Relu", ["c"], ["d"]),
       helper.make_node("Conv", ["d", "k3"], ["p"], **conv), helper.make_node("Greater", ["p", "zero"], ["l"])]
escrever("ia/modelo-conv.onnx", modelo(nos, [k1, k2, k3, zero]).SerializeToString())

cortes_menor = [numpy_helper.from_array(np.array(v, np.int64), n) for v, n in (([0], "ini"), ([80], "fim"), ([4], "eixo"))]
g = helper.make_graph(
    [helper.make_node("Slice", ["x", "ini", "fim", "eixo"], ["p"]), maior], "menor",
    [helper.make_tensor_value_info("x", TensorProto.FLOAT, forma)],
    [helper.make_tensor_value_info("p", TensorProto.FLOAT, [1, 1, 64, 160, 80]),
     helper.make_tensor_value_info("l", TensorProto.BOOL, forma)],
    cortes_menor + [zero])
escrever("ia/modelo-menor.onnx",
         helper.make_model(g, opset_imports=[helper.make_opsetid("", 13)], ir_version=8).SerializeToString())

x = rng.standard_normal(forma).astype(np.float32)
x.flat[:5] = [0.0, -0.0, 1.0, -1.0, 0.0]
escrever("x.bin", x.astype("<f4").tobytes())
escrever("esperado.bin", (x + w).astype("<f4").tobytes() + (x > 0).astype(np.uint8).tobytes())
escrever("esperado-um.bin", (x + np.float32(0.5)).astype("<f4").tobytes() + (x > 0).astype(np.uint8).tobytes())
