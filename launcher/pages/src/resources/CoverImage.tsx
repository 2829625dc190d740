// The picture of an application card (icon, cover or screenshot). While it loads, and whenever there is
// none or it fails, a placeholder shows a gradient from the game id and the name's first character. A
// picture that fails is asked for once more with a renewed address; a second failure keeps the placeholder.
import "./CoverImage.css";

import { useEffect, useState } from "react";

import type { ContentClient } from "../platform/contentClient";
import { placeholderGradient, type StatusChip as Chip } from "./resourceState";

interface CoverImageProps {
  client: Pick<ContentClient, "getCatalogResourceUrl"> | null;
  address: string | undefined;
  /** The application's name; its first character stands in the placeholder. */
  name: string;
  /** The game id, or the game id with "-icon" for icons. */
  seed: string;
  className?: string;
  /** What the placeholder shows in place of the name's first character. */
  placeholder?: string;
}

type Attempt = "first" | "renewed" | "failed";

function source(client: CoverImageProps["client"], address: string | undefined, attempt: Attempt): string | null {
  if (!client || !address || attempt === "failed") return null;
  try {
    return client.getCatalogResourceUrl(address, attempt === "renewed");
  } catch {
    return null;
  }
}

export function CoverImage({ client, address, name, seed, className, placeholder }: CoverImageProps) {
  const [attempt, setAttempt] = useState<Attempt>("first");
  const [loaded, setLoaded] = useState(false);
  // The renewed address is taken once, at the failure: asking again on every render would raise the
  // client's version each time and load the picture anew with every redraw of the card.
  const [renewed, setRenewed] = useState<{ address: string | undefined; src: string | null } | null>(null);
  useEffect(() => {
    setAttempt("first");
    setLoaded(false);
  }, [address]);
  const src =
    attempt === "renewed" ? (renewed && renewed.address === address ? renewed.src : null) : source(client, address, attempt);
  return (
    <div className={`cover-image${className ? ` ${className}` : ""}`} style={{ backgroundImage: placeholderGradient(seed) }}>
      {loaded ? null : (
        <span className={placeholder ? "cover-image__label" : "cover-image__initial"} aria-hidden="true">
          {placeholder ?? Array.from(name)[0] ?? "课"}
        </span>
      )}
      {src ? (
        <img
          key={src}
          className={`cover-image__img${loaded ? " cover-image__img--loaded" : ""}`}
          src={src}
          alt={name}
          onLoad={() => setLoaded(true)}
          onError={() => {
            setLoaded(false);
            if (attempt === "first") setRenewed({ address, src: source(client, address, "renewed") });
            setAttempt(attempt === "first" ? "renewed" : "failed");
          }}
        />
      ) : null}
    </div>
  );
}

export function StatusChip({ chip }: { chip: Chip }) {
  return <span className={`status-chip status-chip--${chip.tone}`}>{chip.label}</span>;
}
