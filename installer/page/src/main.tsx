import { createRoot } from "react-dom/client";

import { App } from "./App";
import { InstallerPage } from "./controller";
import "./styles.css";

createRoot(document.getElementById("root")!).render(<App page={new InstallerPage()} />);
