# Makes three tiny stand-ins of the wake phrase's models in the folder given, with the real
# models' shapes and interface names, so the page's streaming, shapes and threshold are proven
# without the real phrase detector:
#   chamada-mel.onnx           "input" [1, n] -> "output" [1, 1, frames, 32]: per 400-sample frame
#                              (hop 160) 10·log10 of the mean square, the same in the 32 bands
#   chamada-emb.onnx           "input_1" [1, 76, 32, 1] -> "conv2d_19" [1, 1, 1, 96]: the mean
#   chamada-tavik-anota.onnx   "x" [1, 16, 96] -> "y" [1, 1]: sigmoid(2 · (mean + 3))
# So silence scores about 0 and a steady sound of amplitude a scores
# sigmoid(2 · ((10·log10(a²/2)) / 10 + 2 + 3)).
import os
import sys

import numpy as np
from onnx import TensorProto, helper, numpy_helper, save_model

pasta = sys.argv[1]
os.makedirs(pasta, exist_ok=True)


def const(nome, valor, tipo=np.float32):
    return numpy_helper.from_array(np.array(valor, dtype=tipo), nome)


def salvar(nome, nos, entrada, saida, iniciais):
    g = helper.make_graph(nos, nome, [entrada], [saida], iniciais)
    save_model(helper.make_model(g, opset_imports=[helper.make_opsetid("", 13)], ir_version=8), os.path.join(pasta, nome))


F = TensorProto.FLOAT
salvar(
    "chamada-mel.onnx",
    [
        helper.make_node("Mul", ["input", "input"], ["q"]),
        helper.make_node("Unsqueeze", ["q", "eixo1"], ["q3"]),
        helper.make_node("Conv", ["q3", "w"], ["m"], strides=[160]),
        helper.make_node("Add", ["m", "piso"], ["mp"]),
        helper.make_node("Log", ["mp"], ["l"]),
        helper.make_node("Mul", ["l", "db"], ["d"]),
        helper.make_node("Transpose", ["d"], ["t"], perm=[0, 2, 1]),
        helper.make_node("Unsqueeze", ["t", "eixo1"], ["output"]),
    ],
    helper.make_tensor_value_info("input", F, [1, "n"]),
    helper.make_tensor_value_info("output", F, [1, 1, "quadros", 32]),
    [const("eixo1", [1], np.int64), const("w", np.full((32, 1, 400), 1 / 400)), const("piso", 1e-10), const("db", 10 / np.log(10))],
)
salvar(
    "chamada-emb.onnx",
    [
        helper.make_node("ReduceMean", ["input_1"], ["m"], axes=[1, 2, 3], keepdims=1),
        helper.make_node("Expand", ["m", "forma"], ["conv2d_19"]),
    ],
    helper.make_tensor_value_info("input_1", F, [1, 76, 32, 1]),
    helper.make_tensor_value_info("conv2d_19", F, [1, 1, 1, 96]),
    [const("forma", [1, 1, 1, 96], np.int64)],
)
salvar(
    "chamada-tavik-anota.onnx",
    [
        helper.make_node("ReduceMean", ["x"], ["m"], axes=[1, 2], keepdims=0),
        helper.make_node("Add", ["m", "tres"], ["a"]),
        helper.make_node("Mul", ["a", "dois"], ["b"]),
        helper.make_node("Sigmoid", ["b"], ["s"]),
        helper.make_node("Unsqueeze", ["s", "eixo1"], ["y"]),
    ],
    helper.make_tensor_value_info("x", F, [1, 16, 96]),
    helper.make_tensor_value_info("y", F, [1, 1]),
    [const("tres", 3.0), const("dois", 2.0), const("eixo1", [1], np.int64)],
)
