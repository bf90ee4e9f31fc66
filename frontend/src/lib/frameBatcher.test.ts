import { describe, expect, it, vi } from "vitest";
import { frameBatcher } from "./frameBatcher";

describe("frame batcher", () => {
  it("hands over everything pushed before a frame in one call, in order", () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
    vi.stubGlobal("cancelAnimationFrame", () => undefined);
    const got: number[][] = [];
    const b = frameBatcher<number>((items) => got.push(items), 10_000);
    for (let i = 0; i < 5000; i++) b.push(i);
    expect(frames).toHaveLength(1);
    frames[0](0);
    b.push(5000);
    frames[1](0);
    expect(got.map((g) => g.length)).toEqual([5000, 1]);
    expect(got[0][4999]).toBe(4999);
    vi.unstubAllGlobals();
  });

  it("a timer stands in when no frame comes", async () => {
    vi.stubGlobal("requestAnimationFrame", () => 1);
    vi.stubGlobal("cancelAnimationFrame", () => undefined);
    const got: string[][] = [];
    const b = frameBatcher<string>((items) => got.push(items), 5);
    b.push("a");
    b.push("b");
    await new Promise((r) => setTimeout(r, 30));
    expect(got).toEqual([["a", "b"]]);
    vi.unstubAllGlobals();
  });
});
