// The place of a page that is still to come.
import "./Placeholder.css";

import { workspaceTexts } from "../texts";

export function Placeholder({ title }: { title: string }) {
  return (
    <section className="placeholder-page" aria-label={title}>
      <h2 className="placeholder-page__title">{title}</h2>
      <p className="placeholder-page__text">{workspaceTexts.placeholder}</p>
    </section>
  );
}
