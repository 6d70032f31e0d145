#!/usr/bin/python3
"""Small stand-ins for the face mesh, de-age generator, face parsing and hair matte models, with the
input and output conventions the library's model table gives them, so the whole pipeline can run on
test models. The detector is the real one (made by make_test_models.py) and is copied in beside them.

Usage: make_pipeline_models.py OUT_DIR [--detector BLAZEFACE_ONNX]

OUT_DIR receives:
  facemesh_fp16.onnx        input [1,256,256,3] (bytes/255) -> Identity [1,1,1,1434]: 478 landmarks
                            (x, y, depth) in crop pixels of a frontal face filling the crop, with the irises
                            (468-472, 473-477), nose tip 4, mouth 13, 14, 61, 78, 291, 308, point 168 between
                            the eyes and chin 152 where a face has them; shifted by a pixel or two with the
                            crop's mean brightness so the output depends on the input
  facedeage_fp16.onnx       input [1,h,w,3] (bytes/255, any size) -> out [1,h,w,3] on the 0..255 scale: a
                            slightly lifted, lower-contrast copy of the input
  facedeage_fp16_half.onnx  the same with a weaker lift
  faceparsing_fp16.onnx     input [1,256,256,3] (bytes/255) -> Identity [1,256,256,6]: per-pixel logits from
                            a fixed colour mix (class 3, skin, favours warm mid tones; class 2, neck, a
                            darker warm tone)
  hairmatte.onnx            input [1,3,512,512] (planar, bytes/255) -> matte [1,1,512,512]: a sigmoid of
                            darkness, so dark regions read as hair
"""
import argparse
import os
import shutil

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

from onnx_helpers import FLOAT, graph_model, save


def const(name, values):
    return numpy_helper.from_array(np.asarray(values, dtype=np.float32), name)


def face_landmarks():
    """478 points (x, y, depth) of a frontal face in a 256x256 crop."""
    rng = np.random.default_rng(478)
    pts = np.zeros((478, 3), dtype=np.float32)
    # Everything else scattered over the face oval, centre (128, 136), radii 62 x 84.
    angle = rng.uniform(0, 2 * np.pi, 478)
    radius = np.sqrt(rng.uniform(0, 1, 478))
    pts[:, 0] = 128 + 62 * radius * np.cos(angle)
    pts[:, 1] = 136 + 84 * radius * np.sin(angle)
    pts[:, 2] = rng.uniform(-8, 8, 478)

    def ring(first, cx, cy):
        pts[first] = (cx, cy, 0)
        for k, (dx, dy) in enumerate([(5, 0), (0, -5), (-5, 0), (0, 5)]):
            pts[first + 1 + k] = (cx + dx, cy + dy, 0)

    ring(468, 100.0, 112.0)  # one iris, centre first, then its four rim points
    ring(473, 156.0, 112.0)
    fixed = {
        4: (128, 150), 168: (128, 110), 152: (128, 214),
        13: (128, 178), 14: (128, 190), 61: (104, 184), 291: (152, 184), 78: (110, 184), 308: (146, 184),
    }
    for i, (x, y) in fixed.items():
        pts[i] = (x, y, 0)
    return pts.reshape(1, 1, 1, 1434)


def face_mesh():
    image = helper.make_tensor_value_info("input_1", FLOAT, [1, 256, 256, 3])
    out = helper.make_tensor_value_info("Identity", FLOAT, [1, 1, 1, 1434])
    # shift = (mean brightness - 0.5) * 4 pixels, added to every x and y (not the depth).
    xy_mask = np.tile(np.array([1, 1, 0], dtype=np.float32), 478).reshape(1, 1, 1, 1434)
    nodes = [
        helper.make_node("ReduceMean", ["input_1"], ["mean"], keepdims=1),  # [1,1,1,1]
        helper.make_node("Sub", ["mean", "half"], ["centred"]),
        helper.make_node("Mul", ["centred", "four"], ["shift"]),
        helper.make_node("Mul", ["shift", "xy_mask"], ["offsets"]),
        helper.make_node("Add", ["landmarks", "offsets"], ["Identity"]),
    ]
    inits = [const("landmarks", face_landmarks()), const("half", 0.5), const("four", 4.0),
             const("xy_mask", xy_mask)]
    return graph_model("facemesh", nodes, [image], [out], inits)


def deage(lift):
    image = helper.make_tensor_value_info("input", FLOAT, [1, "h", "w", 3])
    out = helper.make_tensor_value_info("out", FLOAT, [1, "h", "w", 3])
    nodes = [
        helper.make_node("Mul", ["input", "gain"], ["scaled"]),
        helper.make_node("Add", ["scaled", "lift"], ["lifted"]),
        helper.make_node("Clip", ["lifted", "lo", "hi"], ["out"]),
    ]
    inits = [const("gain", 255.0 * (1.0 - lift / 255.0)), const("lift", lift), const("lo", 0.0),
             const("hi", 255.0)]
    return graph_model("facedeage", nodes, [image], [out], inits)


def face_parsing():
    image = helper.make_tensor_value_info("input", FLOAT, [1, 256, 256, 3])
    out = helper.make_tensor_value_info("Identity", FLOAT, [1, 256, 256, 6])
    # Rows: R, G, B weights of the six classes; skin (3) likes red above blue, neck (2) darker red.
    weights = np.array([
        [-2.0, 1.0, 3.0, 2.0, -1.0, 0.0],
        [0.0, 1.0, 1.0, 1.0, 0.5, 0.0],
        [2.0, -1.0, -4.0, -5.0, 0.5, 0.0],
    ], dtype=np.float32)
    bias = np.array([0.5, -1.0, -1.0, 0.0, -1.5, -2.0], dtype=np.float32)
    nodes = [
        helper.make_node("MatMul", ["input", "weights"], ["mixed"]),
        helper.make_node("Add", ["mixed", "bias"], ["Identity"]),
    ]
    return graph_model("faceparsing", nodes, [image], [out], [const("weights", weights), const("bias", bias)])


def hair_matte():
    image = helper.make_tensor_value_info("input", FLOAT, [1, 3, 512, 512])
    out = helper.make_tensor_value_info("matte", FLOAT, [1, 1, 512, 512])
    # 8 * (0.35 - luma) through a sigmoid.
    weights = (-8.0 * np.array([0.299, 0.587, 0.114], dtype=np.float32)).reshape(1, 3, 1, 1)
    nodes = [
        helper.make_node("Conv", ["input", "weights", "bias"], ["logit"]),
        helper.make_node("Sigmoid", ["logit"], ["matte"]),
    ]
    return graph_model("hairmatte", nodes, [image], [out], [const("weights", weights), const("bias", [2.8])])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out_dir")
    parser.add_argument("--detector", help="blazeface.onnx to copy beside the stand-ins")
    args = parser.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    save(face_mesh(), args.out_dir, "facemesh_fp16.onnx")
    save(deage(24.0), args.out_dir, "facedeage_fp16.onnx")
    save(deage(12.0), args.out_dir, "facedeage_fp16_half.onnx")
    save(face_parsing(), args.out_dir, "faceparsing_fp16.onnx")
    save(hair_matte(), args.out_dir, "hairmatte.onnx")
    if args.detector:
        dst = os.path.join(args.out_dir, "blazeface.onnx")
        shutil.copyfile(args.detector, dst + ".tmp")
        os.replace(dst + ".tmp", dst)


if __name__ == "__main__":
    main()
