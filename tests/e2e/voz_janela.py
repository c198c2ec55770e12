# The page's window set made from the small 80-band speech set (tests/dictation/voz_modelo.py) in
# the shape the page fetches it: the program serves "encoder_model_int8.onnx" (here the weights'
# data file), the merged decoder with its scripted table inside, the tokenizer and the generation
# settings; "voz-encoder.onnx" is the page's encoder graph for any window, reading its weight from
# the served encoder file.
#   voz_janela.py <set folder> <table file> <output folder>
import os
import shutil
import sys

import onnx

pasta, tabela, saida = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(saida, exist_ok=True)
shutil.copy(os.path.join(pasta, "encoder_model_int8.onnx_data"), os.path.join(saida, "encoder_model_int8.onnx"))
for n in ("tokenizer.json", "generation_config.json"):
    shutil.copy(os.path.join(pasta, n), os.path.join(saida, n))

enc = onnx.load(os.path.join(pasta, "derivado-encoder.onnx"), load_external_data=False)
for t in enc.graph.initializer:
    for e in t.external_data:
        if e.key == "location":
            e.value = "encoder_model_int8.onnx"
onnx.save(enc, os.path.join(saida, "voz-encoder.onnx"))

shutil.copy(tabela, os.path.join(pasta, "tabela.bin"))
dec = onnx.load(os.path.join(pasta, "decoder_model_merged_q4.onnx"))  # the table read in
onnx.save(dec, os.path.join(saida, "decoder_model_merged_int8.onnx"))
