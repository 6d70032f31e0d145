"""Small helpers shared by the scripts that make the test models."""
import os

import onnx
from onnx import TensorProto, helper

OPSET = 13
FLOAT = TensorProto.FLOAT


def save(model, out_dir, name):
    """Checks the model and writes it atomically, so a failed run never leaves half a file."""
    model.ir_version = 7
    onnx.checker.check_model(model)
    path = os.path.join(out_dir, name)
    tmp = path + ".tmp"
    onnx.save(model, tmp)
    os.replace(tmp, path)


def graph_model(name, nodes, inputs, outputs, initializers=(), producer="quorvel-tests"):
    graph = helper.make_graph(nodes, name, inputs, outputs, initializer=list(initializers))
    return helper.make_model(graph, producer_name=producer, opset_imports=[helper.make_opsetid("", OPSET)])
