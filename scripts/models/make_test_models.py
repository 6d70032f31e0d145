#!/usr/bin/python3
"""Small ONNX models for the inference backend's tests, and the real face detector wrapped into the
library's detector conventions.

Usage: make_test_models.py OUT_DIR [--detector DETECTOR_SOURCE] [--photo PNG]

OUT_DIR receives:
  interleaved.onnx   image [1,4,2,3] (h=4, w=2, channels last)  -> pixels = image
  planar.onnx        image [1,3,4,2] (channels first)           -> pixels = image
  symbolic.onnx      image [1,c,h,w], every dimension symbolic  -> pixels = image
  rank3.onnx         image [1,3,n]                               -> pixels = image
  two_outputs.onnx   image [1,h,w,3] -> regressors = 2*image [1,h,w,3], classificators = sum over channels [1,h,w,1]
  int_output.onnx    image [1,h,w,3] -> ints (int32 cast of image), floats = image
  wrong_size.onnx    image [1,h,w,3] -> total = sum of everything, a scalar
  no_input.onnx      no input        -> value [1] = 42
  unused_initializer.onnx  image [1,4,2,3] -> pixels = image, plus a constant no node reads (the runtime warns
                     about it and drops it)
  blazeface.onnx     (with --detector) the 128x128 front-camera face detector: input [1,128,128,3] with
                     values in [-1, 1], outputs regressors [1,896,16] and classificators [1,896,1] (anchors of
                     the 16x16 grid first, then the 8x8 grid)
  astronaut_512.rgb  (with --photo, a 512x512 RGB portrait) the photograph as packed R,G,B bytes, rows top-down
  face_128.rgb       (with --photo) its 256x256 square from (96, 0), box-averaged to 128x128: the face centred
                     and about 50 pixels wide, as the detector sees a face crop
"""
import argparse
import struct
import zlib
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

from onnx_helpers import FLOAT, graph_model, save



def identity_model(name, shape):
    image = helper.make_tensor_value_info("image", FLOAT, shape)
    pixels = helper.make_tensor_value_info("pixels", FLOAT, shape)
    return graph_model(name, [helper.make_node("Identity", ["image"], ["pixels"])], [image], [pixels])


def two_outputs():
    image = helper.make_tensor_value_info("image", FLOAT, [1, "h", "w", 3])
    regressors = helper.make_tensor_value_info("regressors", FLOAT, [1, "h", "w", 3])
    classificators = helper.make_tensor_value_info("classificators", FLOAT, [1, "h", "w", 1])
    two = numpy_helper.from_array(np.array(2.0, dtype=np.float32), "two")
    axes = numpy_helper.from_array(np.array([3], dtype=np.int64), "channel_axis")
    nodes = [
        helper.make_node("Mul", ["image", "two"], ["regressors"]),
        helper.make_node("ReduceSum", ["image", "channel_axis"], ["classificators"], keepdims=1),
    ]
    return graph_model("two_outputs", nodes, [image], [regressors, classificators], [two, axes])


def int_output():
    image = helper.make_tensor_value_info("image", FLOAT, [1, "h", "w", 3])
    ints = helper.make_tensor_value_info("ints", TensorProto.INT32, [1, "h", "w", 3])
    floats = helper.make_tensor_value_info("floats", FLOAT, [1, "h", "w", 3])
    nodes = [
        helper.make_node("Cast", ["image"], ["ints"], to=TensorProto.INT32),
        helper.make_node("Identity", ["image"], ["floats"]),
    ]
    return graph_model("int_output", nodes, [image], [ints, floats])


def wrong_size():
    image = helper.make_tensor_value_info("image", FLOAT, [1, "h", "w", 3])
    total = helper.make_tensor_value_info("total", FLOAT, [])
    node = helper.make_node("ReduceSum", ["image"], ["total"], keepdims=0)
    return graph_model("wrong_size", [node], [image], [total])


def no_input():
    value = helper.make_tensor_value_info("value", FLOAT, [1])
    const = numpy_helper.from_array(np.array([42.0], dtype=np.float32), "forty_two")
    node = helper.make_node("Constant", [], ["value"], value=const)
    return graph_model("no_input", [node], [], [value])


def unused_initializer():
    model = identity_model("unused_initializer", [1, 4, 2, 3])
    model.graph.initializer.append(numpy_helper.from_array(np.zeros(4, dtype=np.float32), "unused"))
    return model


def blazeface(source):
    """Joins the detector's two anchor groups into the two named outputs the detection stage reads.

    The source model outputs, per anchor group: scores [1,512,1] and [1,384,1], boxes [1,512,16] and
    [1,384,16], where 512 anchors belong to the 16x16 grid (2 per cell) and 384 to the 8x8 grid (6 per
    cell). It takes [1,128,128,3] channels last with values in [-1, 1], which is what the backend feeds it
    with scale 2/255 and offset -1, so the input is left as it is.
    """
    model = onnx.load(source)
    graph = model.graph
    by_shape = {}
    for out in graph.output:
        dims = tuple(d.dim_value for d in out.type.tensor_type.shape.dim)
        by_shape[dims] = out.name
    needed = [(1, 512, 1), (1, 384, 1), (1, 512, 16), (1, 384, 16)]
    missing = [s for s in needed if s not in by_shape]
    if missing:
        raise SystemExit(f"{source}: unexpected detector outputs {sorted(by_shape)}")
    in_dims = [d.dim_value for d in graph.input[0].type.tensor_type.shape.dim]
    if in_dims != [1, 128, 128, 3]:
        raise SystemExit(f"{source}: unexpected detector input {in_dims}")

    graph.node.append(helper.make_node(
        "Concat", [by_shape[(1, 512, 16)], by_shape[(1, 384, 16)]], ["regressors"], axis=1))
    graph.node.append(helper.make_node(
        "Concat", [by_shape[(1, 512, 1)], by_shape[(1, 384, 1)]], ["classificators"], axis=1))
    del graph.output[:]
    graph.output.extend([
        helper.make_tensor_value_info("regressors", FLOAT, [1, 896, 16]),
        helper.make_tensor_value_info("classificators", FLOAT, [1, 896, 1]),
    ])
    # Drop initializers that no node reads (the converter left some behind; the runtime warns about them).
    used = {name for node in graph.node for name in node.input}
    kept = [init for init in graph.initializer if init.name in used]
    del graph.initializer[:]
    graph.initializer.extend(kept)
    graph.name = "blazeface"
    onnx.checker.check_model(model)
    return model


def read_png_rgb(path):
    """Decodes an 8-bit, non-interlaced RGB or RGBA PNG into an array [h, w, 3] of uint8."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit(f"{path}: not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    w, h, depth, colour, _, _, interlace = header
    if depth != 8 or interlace != 0 or colour not in (2, 6):
        raise SystemExit(f"{path}: only 8-bit non-interlaced RGB or RGBA PNG files are read")
    bpp = 3 if colour == 2 else 4
    stride = w * bpp
    raw = zlib.decompress(idat)
    rows = np.zeros((h, stride), np.uint8)
    prev = np.zeros(stride, np.int32)
    for y in range(h):
        start = y * (stride + 1)
        kind = raw[start]
        line = np.frombuffer(raw, np.uint8, stride, start + 1).astype(np.int32)
        if kind == 0:
            cur = line
        elif kind == 2:
            cur = (line + prev) & 255
        else:
            cur = np.zeros(stride, np.int32)
            for x in range(stride):
                a = cur[x - bpp] if x >= bpp else 0
                b = prev[x]
                c = prev[x - bpp] if x >= bpp else 0
                if kind == 1:
                    p = a
                elif kind == 3:
                    p = (a + b) // 2
                else:
                    pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                    p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                cur[x] = (line[x] + p) & 255
        rows[y] = cur
        prev = cur
    return rows.reshape(h, w, bpp)[:, :, :3]


def write_photo(png, out_dir):
    photo = read_png_rgb(png)
    if photo.shape != (512, 512, 3):
        raise SystemExit(f"{png}: expected a 512x512 photograph, got {photo.shape}")
    square = photo[0:256, 96:352].astype(np.float64)
    face = square.reshape(128, 2, 128, 2, 3).mean(axis=(1, 3))
    face = np.clip(np.rint(face), 0, 255).astype(np.uint8)
    for name, pixels in (("astronaut_512.rgb", photo), ("face_128.rgb", face)):
        path = os.path.join(out_dir, name)
        np.ascontiguousarray(pixels).tofile(path + ".tmp")
        os.replace(path + ".tmp", path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out_dir")
    parser.add_argument("--detector", help="the 128x128 face detector to wrap into blazeface.onnx")
    parser.add_argument("--photo", help="a 512x512 portrait PNG for the end-to-end detector tests")
    args = parser.parse_args()
    out_dir = args.out_dir
    os.makedirs(out_dir, exist_ok=True)
    save(identity_model("interleaved", [1, 4, 2, 3]), out_dir, "interleaved.onnx")
    save(identity_model("planar", [1, 3, 4, 2]), out_dir, "planar.onnx")
    save(identity_model("symbolic", [1, "c", "h", "w"]), out_dir, "symbolic.onnx")
    save(identity_model("rank3", [1, 3, "n"]), out_dir, "rank3.onnx")
    save(two_outputs(), out_dir, "two_outputs.onnx")
    save(int_output(), out_dir, "int_output.onnx")
    save(wrong_size(), out_dir, "wrong_size.onnx")
    save(no_input(), out_dir, "no_input.onnx")
    save(unused_initializer(), out_dir, "unused_initializer.onnx")
    if args.detector:
        model = blazeface(args.detector)
        path = os.path.join(out_dir, "blazeface.onnx")
        onnx.save(model, path + ".tmp")
        os.replace(path + ".tmp", path)
    if args.photo:
        write_photo(args.photo, out_dir)


if __name__ == "__main__":
    main()
