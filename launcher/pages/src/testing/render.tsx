// Renders into a detached root for tests, with act() around every step.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";

let mounted: { root: Root; container: HTMLElement } | undefined;

export async function render(node: ReactNode): Promise<HTMLElement> {
  const container = document.createElement("div");
  document.body.append(container);
  const root = createRoot(container);
  await act(async () => root.render(node));
  mounted = { root, container };
  return container;
}

export async function cleanup(): Promise<void> {
  if (!mounted) return;
  const { root, container } = mounted;
  mounted = undefined;
  await act(async () => root.unmount());
  container.remove();
}

/** Clicks the button whose accessible name (aria-label or text) is `name`. */
export async function click(container: HTMLElement, name: string): Promise<void> {
  await act(async () => button(container, name).click());
}

export function button(container: HTMLElement, name: string): HTMLButtonElement {
  const found = [...container.querySelectorAll("button")].find(
    (b) => (b.getAttribute("aria-label") ?? b.textContent) === name,
  );
  if (!found) throw new Error(`no button "${name}"`);
  return found;
}

/** Lets pending promises settle and React render what follows from them. */
export async function settle(): Promise<void> {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

/** Settles until `done` holds: for work that ends on a real task of its own, such as a WebCrypto digest. */
export async function settleUntil(done: () => boolean, timeoutMs = 10000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!done()) {
    if (Date.now() > deadline) throw new Error("condition not reached in time");
    await settle();
  }
}
