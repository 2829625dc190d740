// Confirmations requested anywhere through the window event "orvalesk:confirm". The newest request is
// shown; one that a newer request replaces is answered false, so its caller never waits for ever.
import { useEffect, useId, useRef, useState } from "react";

import { onPageEvent, type ConfirmRequest } from "../events";
import { confirmTexts } from "../texts";
import { ModalDialog } from "./ModalDialog";

export function ConfirmHost() {
  const [request, setRequest] = useState<ConfirmRequest | null>(null);
  const current = useRef<ConfirmRequest | null>(null);
  const titleId = useId();

  useEffect(() => {
    const stop = onPageEvent("orvalesk:confirm", (detail) => {
      if (typeof detail?.resolve !== "function") return;
      current.current?.resolve(false);
      current.current = detail;
      setRequest(detail);
    });
    return () => {
      stop();
      current.current?.resolve(false);
      current.current = null;
    };
  }, []);

  const answer = (confirmed: boolean) => {
    const shown = current.current;
    if (!shown) return;
    current.current = null;
    setRequest(null);
    shown.resolve(confirmed);
  };

  const options = request?.options;
  return (
    <ModalDialog
      open={request !== null}
      onDismiss={() => answer(false)}
      className="confirm-dialog"
      role="alertdialog"
      labelledBy={titleId}
    >
      <h2 className="modal__title" id={titleId}>
        {options?.title}
      </h2>
      <p className="modal__message">{options?.message}</p>
      <div className="modal__buttons">
        <button type="button" className="button button--quiet" onClick={() => answer(false)}>
          {options?.cancelLabel || confirmTexts.cancel}
        </button>
        <button
          type="button"
          className={options?.danger ? "button button--danger" : "button button--primary"}
          onClick={() => answer(true)}
          autoFocus
        >
          {options?.confirmLabel || confirmTexts.confirm}
        </button>
      </div>
    </ModalDialog>
  );
}
