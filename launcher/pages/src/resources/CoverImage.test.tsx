import { act, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { createContentClient } from "../platform/contentClient";
import { cleanup, render } from "../testing/render";
import { CoverImage } from "./CoverImage";
import { placeholderHues } from "./resourceState";

afterEach(async () => {
  await cleanup();
});

describe("cover image", () => {
  it("asks once more with a renewed address after a failure, then keeps the placeholder", async () => {
    const getCatalogResourceUrl = vi.fn((address: string, renew?: boolean) => `${address}?v=${renew ? 2 : 1}`);
    const view = await render(<CoverImage client={{ getCatalogResourceUrl }} address="https://a.example/c.png" name="物理实验" seed="g1" />);
    expect(view.querySelector(".cover-image__initial")?.textContent).toBe("物");
    const fail = async () => act(async () => view.querySelector("img")!.dispatchEvent(new Event("error")));
    expect(view.querySelector("img")?.getAttribute("src")).toBe("https://a.example/c.png?v=1");
    await fail();
    expect(getCatalogResourceUrl).toHaveBeenLastCalledWith("https://a.example/c.png", true);
    expect(view.querySelector("img")?.getAttribute("src")).toBe("https://a.example/c.png?v=2");
    await fail();
    expect(view.querySelector("img")).toBeNull();
    expect(view.querySelector(".cover-image__initial")?.textContent).toBe("物");
  });

  it("keeps its renewed address while the card draws again, so the picture is not fetched anew each time", async () => {
    const client = createContentClient({ accessToken: "t", userId: "u1", authorityBaseUrl: "https://auth.example" });
    let redraw = () => {};
    function Card() {
      const [, setCount] = useState(0);
      redraw = () => setCount((count) => count + 1);
      return <CoverImage client={client} address="https://a.example/c.png" name="物理实验" seed="g1" />;
    }
    const view = await render(<Card />);
    await act(async () => view.querySelector("img")!.dispatchEvent(new Event("error")));
    const renewed = view.querySelector("img")!;
    const address = renewed.getAttribute("src");
    await act(async () => redraw());
    await act(async () => redraw());
    expect(view.querySelector("img")).toBe(renewed);
    expect(view.querySelector("img")?.getAttribute("src")).toBe(address);
  });

  it("shows only the placeholder for an address the client refuses, or none", async () => {
    const refuse = () => {
      throw new Error("Catalog 资源地址无效。");
    };
    const view = await render(<CoverImage client={{ getCatalogResourceUrl: refuse }} address="http://x/a.png" name="" seed="g1" />);
    expect(view.querySelector("img")).toBeNull();
    expect(view.querySelector(".cover-image__initial")?.textContent).toBe("课");
  });

  it.each([
    ["", [214, 232]],
    ["a", [223, 247]],
    // A hash that wraps to a negative 32-bit number.
    ["g1-icon", [218, 241]],
  ])("placeholder hues of %j", (seed, hues) => {
    expect(placeholderHues(seed)).toEqual(hues);
  });
});
